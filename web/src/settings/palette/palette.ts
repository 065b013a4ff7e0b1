// The colours categories and calendars choose from: eight families of five shades, lightest first.

import type { Colour } from "../../domain/records";

export interface ColourFamily {
  name: string;
  shades: readonly [Colour, Colour, Colour, Colour, Colour];
}

export const PALETTE: readonly ColourFamily[] = [
  { name: "レッド", shades: ["#fca5a5", "#f87171", "#ef4444", "#dc2626", "#b91c1c"] },
  { name: "オレンジ", shades: ["#fdba74", "#fb923c", "#f97316", "#ea580c", "#c2410c"] },
  { name: "イエロー", shades: ["#fde047", "#facc15", "#eab308", "#ca8a04", "#a16207"] },
  { name: "グリーン", shades: ["#86efac", "#4ade80", "#22c55e", "#16a34a", "#15803d"] },
  { name: "ティール", shades: ["#5eead4", "#2dd4bf", "#14b8a6", "#0d9488", "#0f766e"] },
  { name: "ブルー", shades: ["#93c5fd", "#60a5fa", "#3b82f6", "#2563eb", "#1d4ed8"] },
  { name: "パープル", shades: ["#c4b5fd", "#a78bfa", "#8b5cf6", "#7c3aed", "#6d28d9"] },
  { name: "ピンク", shades: ["#f9a8d4", "#f472b6", "#ec4899", "#db2777", "#be185d"] },
];

export const DEFAULT_CATEGORY_COLOUR: Colour = "#14b8a6";
/** In no family on purpose: a block stays grey until the user picks a colour. */
export const DEFAULT_BLOCK_COLOUR: Colour = "#94a3b8";

export function middleShade(family: ColourFamily): Colour {
  return family.shades[2];
}

/** The family holding `value` (compared without case), else the first one. */
export function familyOf(value: Colour): ColourFamily {
  const wanted = value.toLowerCase();
  return PALETTE.find((family) => family.shades.includes(wanted)) ?? PALETTE[0]!;
}

/** The colour with the light alpha used behind an emoji. */
export function tinted(colour: Colour): string {
  return `${colour}20`;
}
