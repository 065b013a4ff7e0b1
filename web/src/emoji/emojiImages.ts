// The emoji pictures of one document: previews loaded from the icon service in batches, kept in a
// bounded cache of data addresses, and the one SVG text fetched when an emoji is picked.

import { isSafeSvg, iconSvg, svgDataAddress, svgFromDataAddress, type IconSetDocument } from "./svgText";

export const ICON_SET = "fluent-emoji";
export const BATCH_SIZE = 40;
export const CACHE_LIMIT = 300;
const MAX_ATTEMPTS = 3;
const BASE_DELAY_MS = 400;
const MAX_DELAY_MS = 4000;
const NAME = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

export type Previews = Map<string, string>;

export interface EmojiImagesOptions {
  /** The icon service's base address; null when the document has none (only cached pictures then). */
  iconBase: string | null;
  fetch?: typeof fetch;
}

/** The wait before retrying a batch after attempt `attempt` (from 0) failed with `retryAfter`. */
export function retryDelay(attempt: number, retryAfter: string | null): number {
  const seconds = retryAfter === null || retryAfter.trim() === "" ? Number.NaN : Number(retryAfter);
  const wait = Number.isFinite(seconds) && seconds >= 0 ? seconds * 1000 : BASE_DELAY_MS * 2 ** attempt;
  return Math.min(wait, MAX_DELAY_MS);
}

function isRetried(status: number): boolean {
  return status === 429 || status >= 500;
}

function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

export class EmojiImages {
  private readonly cache: Previews = new Map();
  private readonly missing = new Set<string>();
  private readonly underWay = new Map<string, Promise<void>>();
  private readonly iconBase: string | null;
  private readonly fetcher: typeof fetch;

  constructor(options: EmojiImagesOptions) {
    this.iconBase = options.iconBase?.replace(/\/+$/, "") ?? null;
    this.fetcher = options.fetch ?? ((input, init) => fetch(input, init));
  }

  /** The previews of `names` already cached, each marked as recently used. */
  cachedPreviews(names: readonly string[]): Previews {
    const found: Previews = new Map();
    for (const name of names) {
      const address = this.cache.get(name);
      if (address === undefined || found.has(name)) continue;
      this.cache.delete(name);
      this.cache.set(name, address);
      found.set(name, address);
    }
    return found;
  }

  /**
   * Loads the previews of `names` that are neither cached nor known missing, in batches; a name
   * whose batch is already under way is waited for, not asked again. `progress` receives the
   * cached previews of all of `names` as each batch ends.
   */
  async loadPreviews(names: readonly string[], progress?: (previews: Previews) => void): Promise<Previews> {
    const requested = [...new Set(names)];
    const waits = new Set<Promise<void>>();
    const wanted: string[] = [];
    for (const name of requested) {
      const pending = this.underWay.get(name);
      if (pending) waits.add(pending);
      else if (!this.cache.has(name) && !this.missing.has(name)) wanted.push(name);
    }
    const report = () => progress?.(this.cachedPreviews(requested));
    for (let start = 0; start < wanted.length; start += BATCH_SIZE) {
      const batch = wanted.slice(start, start + BATCH_SIZE);
      const loading = this.requestBatch(batch).finally(() => {
        for (const name of batch) if (this.underWay.get(name) === loading) this.underWay.delete(name);
      });
      for (const name of batch) this.underWay.set(name, loading);
      waits.add(loading.then(report));
    }
    await Promise.all(waits);
    this.trim(new Set(requested));
    return this.cachedPreviews(requested);
  }

  /** The SVG text of one emoji: from the cache, else from the service; undefined when neither has a safe one. */
  async fetchSvgText(name: string): Promise<string | undefined> {
    const cached = this.cache.get(name);
    if (cached !== undefined) {
      const text = svgFromDataAddress(cached);
      if (text !== undefined && isSafeSvg(text)) return text;
    }
    const address = this.svgAddress(name);
    if (!address) return undefined;
    try {
      const response = await this.fetcher(address);
      if (!response.ok) return undefined;
      const text = await response.text();
      return isSafeSvg(text) ? text : undefined;
    } catch {
      return undefined;
    }
  }

  /** The service's address of one emoji, or undefined for a name of another shape. */
  svgAddress(name: string): string | undefined {
    return this.iconBase !== null && NAME.test(name) ? `${this.iconBase}/${ICON_SET}/${name}.svg` : undefined;
  }

  private async requestBatch(names: readonly string[]): Promise<void> {
    const shaped = names.filter((name) => NAME.test(name));
    for (const name of names) if (!NAME.test(name)) this.missing.add(name);
    if (shaped.length === 0 || this.iconBase === null) return;
    const address = `${this.iconBase}/${ICON_SET}.json?icons=${shaped.join(",")}`;
    for (let attempt = 0; attempt < MAX_ATTEMPTS; attempt++) {
      let response: Response | undefined;
      try {
        response = await this.fetcher(address);
      } catch {
        response = undefined;
      }
      if (response === undefined || isRetried(response.status)) {
        if (attempt + 1 >= MAX_ATTEMPTS) return; // dropped: asked again by a later load
        await sleep(retryDelay(attempt, response?.headers.get("retry-after") ?? null));
        continue;
      }
      if (!response.ok) return;
      let document: unknown;
      try {
        document = await response.json();
      } catch {
        return;
      }
      if (typeof document !== "object" || document === null || Array.isArray(document)) return;
      this.keep(document as IconSetDocument, shaped);
      return;
    }
  }

  private keep(document: IconSetDocument, names: readonly string[]): void {
    for (const name of names) {
      const text = iconSvg(document, name);
      if (text === undefined || !isSafeSvg(text)) {
        this.missing.add(name);
      } else {
        this.cache.delete(name);
        this.cache.set(name, svgDataAddress(text));
      }
    }
  }

  /** Drops the least recently used entries beyond the limit, never one of `keep`. */
  private trim(keep: ReadonlySet<string>): void {
    if (this.cache.size <= CACHE_LIMIT) return;
    for (const name of [...this.cache.keys()]) {
      if (this.cache.size <= CACHE_LIMIT) break;
      if (!keep.has(name)) this.cache.delete(name);
    }
  }
}

const documentImages = new Map<string | null, EmojiImages>();

/** This document's pictures from the icon service at `iconBase`: one cache for every picker. */
export function emojiImages(iconBase: string | null): EmojiImages {
  let images = documentImages.get(iconBase);
  if (!images) {
    images = new EmojiImages({ iconBase });
    documentImages.set(iconBase, images);
  }
  return images;
}
