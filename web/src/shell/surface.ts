// The panels' surface. With a compositor the window is see-through ("clear"); without one
// ("opaque") the shell cuts the window to the outline reported here, the elements marked
// data-shape, and fills it with their colour, so the card is drawn opaque and nothing around it.

import type { ShellBridge } from "./bridge";

export type SurfaceMode = "clear" | "opaque";

export interface ShapePiece {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

export function surfaceMode(value: unknown): SurfaceMode {
  return value === "opaque" ? "opaque" : "clear";
}

export interface ShapeSource {
  getBoundingClientRect(): { x: number; y: number; width: number; height: number };
  radius: number;
}

/** The outline of the visible pieces, in the window's CSS pixels. */
export function shapePieces(sources: readonly ShapeSource[]): ShapePiece[] {
  return sources.flatMap((source) => {
    const { x, y, width, height } = source.getBoundingClientRect();
    return width > 0 && height > 0 ? [{ x, y, width, height, radius: source.radius }] : [];
  });
}

function shapeSources(root: ParentNode): { sources: ShapeSource[]; fill: string } {
  const elements = Array.from(root.querySelectorAll<HTMLElement>("[data-shape]"));
  const sources = elements.map((element) => ({
    getBoundingClientRect: () => element.getBoundingClientRect(),
    radius: Number.parseFloat(getComputedStyle(element).borderTopLeftRadius) || 0,
  }));
  const first = elements[0];
  const fill = first ? getComputedStyle(first).backgroundColor : "";
  return { sources, fill };
}

/**
 * Keeps the root's data-surface on the shell's mode and the shell told of the outline whenever
 * the marked elements appear, move, change size or colour. Answers the stop.
 */
export function trackSurface(bridge: ShellBridge, initial: unknown): () => void {
  const root = document.documentElement;
  let lastSent = "";
  let frame = 0;
  const report = () => {
    frame = 0;
    const { sources, fill } = shapeSources(document);
    const pieces = shapePieces(sources);
    const message = JSON.stringify({ pieces, fill });
    if (message === lastSent) return;
    lastSent = message;
    bridge.invoke("set_window_shape", { pieces, fill }).catch(() => {
      lastSent = "";
    });
  };
  const schedule = () => {
    if (frame === 0) frame = requestAnimationFrame(report);
  };
  const setMode = (mode: SurfaceMode) => {
    root.dataset.surface = mode;
    schedule();
  };
  setMode(surfaceMode(initial));
  const stopListening = bridge.listen("surface-changed", (payload) => setMode(surfaceMode(payload)));
  const resized = new ResizeObserver(schedule);
  resized.observe(document.body);
  const changed = new MutationObserver(() => {
    for (const element of document.querySelectorAll("[data-shape]")) resized.observe(element);
    schedule();
  });
  changed.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class", "style"] });
  for (const element of document.querySelectorAll("[data-shape]")) resized.observe(element);
  const themeChanged = new MutationObserver(schedule);
  themeChanged.observe(root, { attributes: true, attributeFilter: ["data-theme"] });
  return () => {
    stopListening();
    resized.disconnect();
    changed.disconnect();
    themeChanged.disconnect();
    if (frame !== 0) cancelAnimationFrame(frame);
  };
}
