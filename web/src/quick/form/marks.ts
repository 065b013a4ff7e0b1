// The marks drawn under the line: which parts of the text were read, how they move while the text is
// edited, and which piece a Backspace may dismiss.

import type { QuickAddPiece } from "../parse";

interface Positioned {
  start: number;
  text: string;
}

/**
 * The pieces of `before` carried over to `after`: those before the edited stretch stay, those after
 * it move with it, and those it touches are dropped (typing inside a piece makes it a new one).
 */
export function carriedOver<T extends Positioned>(pieces: readonly T[], before: string, after: string): T[] {
  if (before === after) return [...pieces];
  const shorter = Math.min(before.length, after.length);
  let prefix = 0;
  while (prefix < shorter && before.charCodeAt(prefix) === after.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  while (suffix < shorter - prefix && before.charCodeAt(before.length - 1 - suffix) === after.charCodeAt(after.length - 1 - suffix)) suffix++;
  const editedEnd = before.length - suffix;
  const shift = after.length - before.length;
  const carried: T[] = [];
  for (const piece of pieces) {
    const end = piece.start + piece.text.length;
    if (end <= prefix) carried.push(piece);
    else if (piece.start >= editedEnd) carried.push(moved(piece, shift));
  }
  return carried;
}

function moved<T extends Positioned>(piece: T, shift: number): T {
  const start = piece.start + shift;
  return "end" in piece && typeof piece.end === "number" ? { ...piece, start, end: piece.end + shift } : { ...piece, start };
}

/** A part of the line drawn under the text: a reading, or a reading the user undid. */
export interface DrawnPiece {
  kind: QuickAddPiece["kind"] | "undone";
  start: number;
  end: number;
  text: string;
}

export interface MarkSegment {
  text: string;
  piece?: DrawnPiece;
}

/**
 * The text cut at the pieces' edges, for drawing. A piece that starts inside the one before it (a
 * piece read later across the white space of one cut out earlier) is drawn as part of that one.
 */
export function markSegments(text: string, pieces: readonly DrawnPiece[]): MarkSegment[] {
  const segments: MarkSegment[] = [];
  let at = 0;
  for (const piece of [...pieces].sort((a, b) => a.start - b.start)) {
    if (piece.start < at || piece.end > text.length || text.slice(piece.start, piece.end) !== piece.text) continue;
    if (piece.start > at) segments.push({ text: text.slice(at, piece.start) });
    segments.push({ text: piece.text, piece });
    at = piece.end;
  }
  if (at < text.length) segments.push({ text: text.slice(at) });
  return segments;
}

const samePiece = (a: QuickAddPiece, b: QuickAddPiece) => a.kind === b.kind && a.start === b.start && a.text === b.text;

/** The piece that the last edit made readable and that ends at the caret, if any. */
export function freshPiece(previous: readonly QuickAddPiece[], current: readonly QuickAddPiece[], caret: number): QuickAddPiece | undefined {
  return current.find((piece) => piece.end === caret && !previous.some((old) => samePiece(old, piece)));
}
