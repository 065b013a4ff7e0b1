// Writes the emoji catalogue from the npm packages: src/emoji/catalogue/groups.json (the picker's
// groups and their names in display order) and src/emoji/catalogue/keywords.json (Japanese search
// words). Run with `node scripts/make-emoji-catalogue.mjs` after updating the packages; commit both.
//
// Names are the Fluent Emoji set's visible ones: its icons not marked hidden and its aliases that
// flip or turn their parent (an alias without a transformation is a second spelling of a name and
// is not counted by the set). Each is linked to an emoji by its English label in emojibase-data
// (lower case, accents dropped, every run of other characters a hyphen), which gives the group and
// the display order. Skin-tone variants (whose labels end in "skin tone", so they match none),
// clock faces, blood-type buttons, the hair and skin components and the names that match no label
// go to "その他" in alphabetical order. Search words: CLDR's Japanese spoken name and keywords,
// else emojibase's Japanese label and tags.
//
// What the data gives (emojibase-data 17, cldr-annotations-full 49, @iconify-json/fluent-emoji 1.2.7):
// 3126 names; 165, 317, 156, 130, 206, 83, 256, 214 and 8 in the first nine groups, 1591 in
// "その他" (1535 skin-tone variants, 56 others): one name more in "その他" and one fewer in "記号"
// than the 1536 / 55 this catalogue was first made with, so 1535 names carry search words.

import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const readJson = (name) => JSON.parse(readFileSync(require.resolve(name), "utf8"));

const OTHER = "その他";
// emojibase's group numbers; 2 holds the components (skin tones, hair styles).
const GROUP_LABELS = new Map([
  [0, "顔・感情"],
  [1, "人・体"],
  [3, "動物・自然"],
  [4, "食べ物"],
  [5, "旅行・場所"],
  [6, "アクティビティ"],
  [7, "もの"],
  [8, "記号"],
  [9, "旗"],
]);
const SENT_TO_OTHER = /-oclock$|-blood-type$/;
const MIN_WORDS = 2;
const MAX_WORDS = 12;

const iconSet = readJson("@iconify-json/fluent-emoji/icons.json");
const english = readJson("emojibase-data/en/data.json");
const japanese = readJson("emojibase-data/ja/data.json");
const cldr = readJson("cldr-annotations-full/annotations/ja/annotations.json").annotations.annotations;

function visibleNames(set) {
  const icons = Object.entries(set.icons).filter(([, icon]) => !icon.hidden).map(([name]) => name);
  const transformed = Object.entries(set.aliases ?? {})
    .filter(([, alias]) => alias.hFlip || alias.vFlip || alias.rotate)
    .map(([name]) => name);
  return [...icons, ...transformed];
}

function labelKey(label) {
  return label
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-|-$/g, "");
}

const emojiByKey = new Map();
for (const emoji of english) {
  const key = labelKey(emoji.label);
  if (!emojiByKey.has(key)) emojiByKey.set(key, emoji);
}
const japaneseByHex = new Map(japanese.map((emoji) => [emoji.hexcode, emoji]));

function searchWords(emoji) {
  const annotation = cldr[emoji.emoji] ?? cldr[emoji.emoji.replaceAll("\ufe0f", "")];
  const fromCldr = annotation ? [...(annotation.tts ?? []), ...(annotation.default ?? [])] : [];
  const local = japaneseByHex.get(emoji.hexcode);
  const fromEmojibase = local ? [local.label, ...(local.tags ?? [])] : [];
  // A few have a single Japanese word in both: their English label follows it.
  const words = [];
  for (const source of [fromCldr, fromEmojibase, [emoji.label]]) {
    if (words.length >= MIN_WORDS) break;
    for (const phrase of source) {
      for (const word of phrase.split(/\s+/)) {
        if (word && !words.includes(word)) words.push(word);
      }
    }
  }
  return words.slice(0, MAX_WORDS);
}

const grouped = new Map([...GROUP_LABELS.values(), OTHER].map((label) => [label, []]));
for (const name of visibleNames(iconSet)) {
  const emoji = emojiByKey.get(name);
  const label = emoji && !SENT_TO_OTHER.test(name) ? GROUP_LABELS.get(emoji.group) : undefined;
  grouped.get(label ?? OTHER).push({ name, emoji, order: label ? emoji.order : 0 });
}

const groups = [];
const keywords = {};
const short = [];
for (const [label, entries] of grouped) {
  if (label === OTHER) {
    entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  } else {
    entries.sort((a, b) => a.order - b.order);
    for (const { name, emoji } of entries) {
      const words = searchWords(emoji);
      if (words.length < MIN_WORDS) short.push(name);
      keywords[name] = words.join(" ");
    }
  }
  groups.push({ label, names: entries.map((entry) => entry.name) });
}

const out = new URL("../src/emoji/catalogue/", import.meta.url);
writeFileSync(new URL("groups.json", out), JSON.stringify(groups) + "\n");
writeFileSync(new URL("keywords.json", out), JSON.stringify(keywords) + "\n");

const total = groups.reduce((sum, group) => sum + group.names.length, 0);
console.log(`${total} names: ${groups.map((group) => `${group.label} ${group.names.length}`).join(", ")}`);
console.log(`${Object.keys(keywords).length} with search words`);
if (short.length > 0) console.log(`fewer than ${MIN_WORDS} search words: ${short.join(" ")}`);
