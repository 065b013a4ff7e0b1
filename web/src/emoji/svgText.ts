// SVG texts of emoji pictures: the safety test every text passes before it is kept or handed on,
// building a picture from an icon-set document, and the data addresses the images draw from.

const SVG_START = /^<svg/i;
const SCRIPT = /<script/i;
const EVENT_ATTRIBUTE = /\son\w*\s*=/i;

/** Starts as an SVG document and carries neither a script element nor an event attribute. */
export function isSafeSvg(text: string): boolean {
  return SVG_START.test(text.trim()) && !SCRIPT.test(text) && !EVENT_ATTRIBUTE.test(text);
}

/** One icon of an icon-set document ("Iconify JSON"). */
export interface IconEntry {
  body: string;
  width?: number;
  height?: number;
}

/** An alias: another name for `parent`, mirrored or turned by quarter turns. */
export interface AliasEntry {
  parent: string;
  hFlip?: boolean;
  vFlip?: boolean;
  rotate?: number;
  width?: number;
  height?: number;
}

export interface IconSetDocument {
  icons?: Record<string, IconEntry>;
  aliases?: Record<string, AliasEntry>;
  width?: number;
  height?: number;
}

const DEFAULT_SIZE = 32;
// An alias may stand for another alias; a longer chain is a broken document.
const MAX_ALIAS_DEPTH = 8;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function dimension(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;
}

function own<T>(map: unknown, name: string): T | undefined {
  return isRecord(map) && Object.hasOwn(map, name) && isRecord(map[name]) ? (map[name] as T) : undefined;
}

interface Transform {
  hFlip: boolean;
  vFlip: boolean;
  turns: number;
}

/**
 * The SVG text for `name` from an icon-set document: its icon, or the icon its alias stands for
 * with the alias's own flips and turns applied (the set draws the right-pointing hands as mirrored
 * left ones). Undefined when the document has neither.
 */
export function iconSvg(document: IconSetDocument, name: string): string | undefined {
  const transform: Transform = { hFlip: false, vFlip: false, turns: 0 };
  let width: number | undefined;
  let height: number | undefined;
  let current = name;
  for (let depth = 0; depth <= MAX_ALIAS_DEPTH; depth++) {
    const icon = own<IconEntry>(document.icons, current);
    if (icon && typeof icon.body === "string") {
      width ??= dimension(icon.width) ?? dimension(document.width) ?? DEFAULT_SIZE;
      height ??= dimension(icon.height) ?? dimension(document.height) ?? DEFAULT_SIZE;
      return svgDocument(icon.body, width, height, transform);
    }
    const alias = own<AliasEntry>(document.aliases, current);
    if (!alias || typeof alias.parent !== "string") return undefined;
    width ??= dimension(alias.width);
    height ??= dimension(alias.height);
    transform.hFlip = transform.hFlip !== (alias.hFlip === true);
    transform.vFlip = transform.vFlip !== (alias.vFlip === true);
    transform.turns += Number.isInteger(alias.rotate) ? (alias.rotate as number) : 0;
    current = alias.parent;
  }
  return undefined;
}

function svgDocument(body: string, width: number, height: number, transform: Transform): string {
  const steps: string[] = [];
  let turns = transform.turns;
  if (transform.hFlip && transform.vFlip) {
    turns += 2; // both flips are half a turn
  } else if (transform.hFlip) {
    steps.push(`translate(${width} 0)`, "scale(-1 1)");
  } else if (transform.vFlip) {
    steps.push(`translate(0 ${height})`, "scale(1 -1)");
  }
  turns = ((turns % 4) + 4) % 4;
  if (turns === 1) steps.unshift(`rotate(90 ${height / 2} ${height / 2})`);
  if (turns === 2) steps.unshift(`rotate(180 ${width / 2} ${height / 2})`);
  if (turns === 3) steps.unshift(`rotate(-90 ${width / 2} ${width / 2})`);
  if (turns % 2 === 1) [width, height] = [height, width];
  const content = steps.length > 0 ? `<g transform="${steps.join(" ")}">${body}</g>` : body;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">${content}</svg>`;
}

const DATA_PREFIX = "data:image/svg+xml;base64,";

/** "data:image/svg+xml;base64," and the Base64 of the text's UTF-8 bytes. */
export function svgDataAddress(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  const CHUNK = 0x8000;
  for (let start = 0; start < bytes.length; start += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(start, start + CHUNK));
  }
  return DATA_PREFIX + btoa(binary);
}

/** The SVG text of a data address made by svgDataAddress; undefined for anything else. */
export function svgFromDataAddress(address: string): string | undefined {
  if (!address.startsWith(DATA_PREFIX)) return undefined;
  try {
    const binary = atob(address.slice(DATA_PREFIX.length));
    const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return undefined;
  }
}
