import { useEffect, useMemo, useRef, useState } from "react";
import { appConfig } from "../shell/config";
import { loadCatalogue, searchCatalogue, type EmojiCatalogue } from "./catalogue";
import { emojiImages, type Previews } from "./emojiImages";
import "./emoji-picker.css";

export const SEARCH_DELAY_MS = 180;
export const PAGE_SIZE = 80;
export const PICK_FAILED = "絵文字を取得できませんでした（オフラインの可能性があります）。もう一度選んでください。";

export interface EmojiPickerProps {
  /** The emoji chosen now, highlighted in the grid. */
  current?: string | undefined;
  /** Receives the picked name and its SVG text, to be stored with the record. */
  onPick: (name: string, svg: string) => void;
  /** The icon service; the document's configured one when not given. */
  iconBase?: string | null;
}

interface Page {
  results: readonly string[];
  limit: number;
}

export function EmojiPicker({ current, onPick, iconBase }: EmojiPickerProps) {
  const images = emojiImages(iconBase === undefined ? appConfig().iconBase : iconBase);
  const [catalogue, setCatalogue] = useState<EmojiCatalogue | null>(null);
  const [failed, setFailed] = useState(false);
  const [field, setField] = useState("");
  const [query, setQuery] = useState("");
  const [group, setGroup] = useState(0);
  const [page, setPage] = useState<Page>({ results: [], limit: PAGE_SIZE });
  const [previews, setPreviews] = useState<Previews>(new Map());
  const [picking, setPicking] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const grid = useRef<HTMLDivElement>(null);
  const marker = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  const pickUnderWay = useRef(false); // state alone would let a quick second click through

  useEffect(() => {
    mounted.current = true;
    loadCatalogue().then(
      (loaded) => mounted.current && setCatalogue(loaded),
      (reason: unknown) => {
        console.error("[emoji] the catalogue did not load", reason);
        if (mounted.current) setFailed(true);
      },
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => setQuery(field), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [field]);

  // A fresh list each time, so that coming back to a group starts it again at the first page.
  const results = useMemo<readonly string[]>(() => {
    if (!catalogue) return [];
    if (query.trim() !== "") return searchCatalogue(catalogue, query);
    return [...(catalogue.FLUENT_EMOJI_GROUPS[group]?.names ?? [])];
  }, [catalogue, query, group]);
  const limit = page.results === results ? page.limit : PAGE_SIZE;
  const shown = useMemo(() => results.slice(0, limit), [results, limit]);

  useEffect(() => {
    let live = true;
    setPreviews(images.cachedPreviews(shown));
    void images.loadPreviews(shown, (loaded) => live && setPreviews(loaded)).then((loaded) => live && setPreviews(loaded));
    return () => {
      live = false;
    };
  }, [images, shown]);

  useEffect(() => {
    const root = grid.current;
    const target = marker.current;
    if (!root || !target || limit >= results.length) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setPage({ results, limit: limit + PAGE_SIZE });
      },
      { root },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [results, limit]);

  const pick = async (name: string) => {
    if (pickUnderWay.current) return;
    pickUnderWay.current = true;
    setPicking(name);
    setError(null);
    const svg = await images.fetchSvgText(name);
    pickUnderWay.current = false;
    if (!mounted.current) return;
    setPicking(null);
    if (svg === undefined) setError(PICK_FAILED);
    else onPick(name, svg);
  };

  const searching = field.trim() !== "";
  return (
    <div className="emoji-picker" data-testid="emoji-picker">
      <label className="emoji-picker__search">
        <svg className="emoji-picker__magnifier" viewBox="0 0 16 16" aria-hidden="true">
          <circle cx="7" cy="7" r="4.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
          <path d="M10.5 10.5 14 14" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        </svg>
        <input
          type="search"
          value={field}
          placeholder="絵文字を検索"
          aria-label="絵文字を検索"
          onChange={(event) => setField(event.target.value)}
        />
      </label>
      {catalogue && !searching ? (
        <div className="emoji-picker__groups" role="tablist">
          {catalogue.FLUENT_EMOJI_GROUPS.map((entry, index) => (
            <button
              key={entry.label}
              type="button"
              role="tab"
              aria-selected={index === group}
              className={index === group ? "emoji-picker__group emoji-picker__group--chosen" : "emoji-picker__group"}
              onClick={() => setGroup(index)}
            >
              {entry.label}
            </button>
          ))}
        </div>
      ) : null}
      {catalogue ? (
        <div className="emoji-picker__grid" ref={grid} data-testid="emoji-grid">
          {results.length === 0 ? <p className="emoji-picker__empty">該当なし</p> : null}
          {shown.map((name) => {
            const preview = previews.get(name);
            const classes = ["emoji-picker__cell"];
            if (name === current) classes.push("emoji-picker__cell--current");
            if (name === picking) classes.push("emoji-picker__cell--picking");
            return (
              <button key={name} type="button" className={classes.join(" ")} title={name} onClick={() => void pick(name)}>
                {preview ? (
                  <img src={preview} alt="" draggable={false} width={24} height={24} />
                ) : (
                  <span className="emoji-picker__placeholder" />
                )}
              </button>
            );
          })}
          {limit < results.length ? <div ref={marker} className="emoji-picker__marker" aria-hidden="true" /> : null}
        </div>
      ) : (
        <div className="emoji-picker__loading">{failed ? "絵文字を読み込めませんでした" : "絵文字を読み込み中…"}</div>
      )}
      {error ? (
        <p className="emoji-picker__error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
