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

export const BADGE_DARK_TEXT = "#1c1917";
export const BADGE_LIGHT_TEXT = "#ffffff";

const LEADING_RGB = /^([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i;

/** Dark text on bright category colours, white on everything else, including malformed colours. */
export function badgeTextColor(color: string | undefined): typeof BADGE_DARK_TEXT | typeof BADGE_LIGHT_TEXT {
  const digits = typeof color === "string" ? color.replace(/^#/, "") : "";
  const rgb = LEADING_RGB.exec(digits);
  if (!rgb) return BADGE_LIGHT_TEXT;
  const [r, g, b] = rgb.slice(1, 4).map((byte) => Number.parseInt(byte, 16)) as [number, number, number];
  const brightness = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
  return brightness > 0.6 ? BADGE_DARK_TEXT : BADGE_LIGHT_TEXT;
}
