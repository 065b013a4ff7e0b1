// The emoji catalogue: the picker's groups and the search words, two data files loaded (in
// parallel) only when a picker first opens.

export interface EmojiGroup {
  label: string;
  names: readonly string[];
}

export interface EmojiCatalogue {
  FLUENT_EMOJI_GROUPS: readonly EmojiGroup[];
  /** Every name of every group, in group order. */
  FLUENT_EMOJI_ALL: readonly string[];
  /** Name → search words separated by single spaces; none for "その他". */
  FLUENT_EMOJI_KW: Readonly<Record<string, string>>;
  /** The search words of FLUENT_EMOJI_ALL, position by position, in lower case. */
  searchWords: readonly string[];
}

export function makeCatalogue(groups: readonly EmojiGroup[], keywords: Readonly<Record<string, string>>): EmojiCatalogue {
  const all = groups.flatMap((group) => group.names);
  return {
    FLUENT_EMOJI_GROUPS: groups,
    FLUENT_EMOJI_ALL: all,
    FLUENT_EMOJI_KW: keywords,
    // The query is lower-cased, so the words are too: "ufo" finds the "UFO" of "alien".
    searchWords: all.map((name) => (Object.hasOwn(keywords, name) ? (keywords[name] ?? "") : "").toLowerCase()),
  };
}

let loading: Promise<EmojiCatalogue> | undefined;

/** The catalogue, loaded once per document; a failed load is tried again on the next call. */
export function loadCatalogue(): Promise<EmojiCatalogue> {
  loading ??= Promise.all([import("./catalogue/groups.json"), import("./catalogue/keywords.json")]).then(
    ([groups, keywords]) => makeCatalogue(groups.default, keywords.default as Record<string, string>),
    (error: unknown) => {
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

/** The names, in catalogue order, that contain `query` (trimmed, lower case) or whose search words do. */
export function searchCatalogue(catalogue: EmojiCatalogue, query: string): string[] {
  const needle = query.trim().toLowerCase();
  if (needle === "") return [];
  const words = catalogue.searchWords;
  return catalogue.FLUENT_EMOJI_ALL.filter((name, index) => name.includes(needle) || (words[index]?.includes(needle) ?? false));
}
