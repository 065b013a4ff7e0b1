import type { Category, Colour, Id } from "./records";

export type CategoryMap = ReadonlyMap<Id, Category>;

/** Indexes the listed categories by `_id`; a list still loading counts as empty. */
export function categoryMap(categories: readonly Category[] | undefined): CategoryMap {
  return new Map((categories ?? []).map((category) => [category._id, category]));
}

/** None for an absent id or one of no listed category: such a task shows as uncategorised. */
export function categoryById(map: CategoryMap, id: Id | undefined): Category | undefined {
  return id === undefined ? undefined : map.get(id);
}

export function colorById(map: CategoryMap, id: Id | undefined): Colour | undefined {
  return categoryById(map, id)?.color;
}

export const BADGE_DARK_TEXT = "#0c0a09";
export const BADGE_LIGHT_TEXT = "#ffffff";

const LEADING_RGB = /^([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i;

/** WCAG relative luminance of one 0–255 channel's share. */
function channelLuminance(byte: number): number {
  const value = byte / 255;
  return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
}

/**
 * The text of the two that reads better on a category colour by the WCAG contrast ratio (dark text
 * on bright colours, white on deep ones); white for malformed colours.
 */
export function badgeTextColor(color: string | undefined): typeof BADGE_DARK_TEXT | typeof BADGE_LIGHT_TEXT {
  const digits = typeof color === "string" ? color.replace(/^#/, "") : "";
  const rgb = LEADING_RGB.exec(digits);
  if (!rgb) return BADGE_LIGHT_TEXT;
  const [r, g, b] = rgb.slice(1, 4).map((byte) => channelLuminance(Number.parseInt(byte, 16))) as [number, number, number];
  const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const darkText = 0.0033; // luminance of BADGE_DARK_TEXT
  const againstWhite = 1.05 / (luminance + 0.05);
  const againstDark = (luminance + 0.05) / (darkText + 0.05);
  return againstDark > againstWhite ? BADGE_DARK_TEXT : BADGE_LIGHT_TEXT;
}
