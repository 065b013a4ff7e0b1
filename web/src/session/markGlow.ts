// The sweeping glow around the program mark: a conic gradient drawn through the mark's outline.

/** The mark's path in its 144 by 144 box. */
export const MARK_PATH = "M40 110 L72 40 L104 110";

export interface GlowStop {
  angle: number;
  /** Share of the first colour, 0 to 1 (the second colour takes the rest). */
  first: number;
  /** Opacity of the mixed colour, 0 to 1. */
  strength: number;
}

/** Transparent up to 200°, then every 5° a mix that grows in, peaks at 340° and fades to 15 %. */
export function glowStops(): GlowStop[] {
  const stops: GlowStop[] = [];
  for (let angle = 200; angle <= 360; angle += 5) {
    const n = Math.min(1, (angle - 200) / (340 - 200));
    const strength = angle <= 340 ? n ** 1.4 : 1 - ((angle - 340) / (360 - 340)) * 0.85;
    stops.push({ angle, first: n, strength });
  }
  return stops;
}

const percent = (share: number) => `${Math.round(share * 1000) / 10}%`;

export function glowGradient(first: string, second: string): string {
  const stops = glowStops().map(
    (stop) =>
      `color-mix(in srgb, color-mix(in srgb, ${first} ${percent(stop.first)}, ${second}) ${percent(stop.strength)}, transparent) ${stop.angle}deg`,
  );
  return `conic-gradient(from 0deg, transparent 0deg, transparent 200deg, ${stops.join(", ")})`;
}

/** The mask: one opaque stroke 28.5 wide and fourteen faint wider ones, round ends and joins. */
export function glowMaskSvg(): string {
  const stroke = (width: number, opacity: number) =>
    `<path d="${MARK_PATH}" fill="none" stroke="#fff" stroke-opacity="${opacity}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"/>`;
  const faint = Array.from({ length: 14 }, (_, k) => stroke(Math.round((26.75 + 0.65 * k) * 100) / 100, 0.1));
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 144 144">${faint.join("")}${stroke(28.5, 1)}</svg>`;
}

export function glowMaskUrl(): string {
  return `url("data:image/svg+xml,${encodeURIComponent(glowMaskSvg())}")`;
}
