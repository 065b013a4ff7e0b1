// The panel's drag: where the window goes for a pointer position, and the centre line it snaps to.
// Everything here is in logical pixels.

export const SNAP_DISTANCE_PX = 32;

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The left edge the window has when centred horizontally on the monitor. */
export function snapLine(monitor: Rect, windowWidth: number): number {
  return monitor.x + (monitor.width - windowWidth) / 2;
}

/** The window's position for the pointer, or undefined while its origin is unknown. Vertical never snaps. */
export function dragPosition(origin: Point | undefined, start: Point, current: Point, snap: number | undefined): Point | undefined {
  if (!origin) return undefined;
  let x = origin.x + (current.x - start.x);
  const y = origin.y + (current.y - start.y);
  if (snap !== undefined && Math.abs(x - snap) < SNAP_DISTANCE_PX) x = snap;
  return { x, y };
}

/** A physical rectangle in logical pixels at the given scale. */
export function toLogical(rect: Rect, scale: number): Rect {
  const s = scale > 0 ? scale : 1;
  return { x: rect.x / s, y: rect.y / s, width: rect.width / s, height: rect.height / s };
}

const FIELD_SELECTOR = "input, textarea, button, a, select, [contenteditable]:not([contenteditable='false'])";

/** A press starts a drag only with the primary button and away from fields, buttons and links. */
export function startsDrag(button: number, target: { closest(selector: string): unknown } | null): boolean {
  return button === 0 && (target === null || target.closest(FIELD_SELECTOR) === null);
}
