// The first stage: the parts of a line that the later stages must never read. Quoted text, text in
// Japanese brackets, "\#" and the pieces the user dismissed are masked in a copy of the line of the
// same length, so that every position the readers report is a position of the line itself.

import { isWhiteSpace } from "./text";

/** A recognition the user turned back into words: where it stood and what it read. */
export interface DismissedPiece {
  start: number;
  text: string;
}

export type ProtectedKind =
  /** "…" or “…”: the quotes go, the text stays as typed. */
  | "quote"
  /** 「…」 or 『…』: the brackets belong to the title. */
  | "bracket"
  /** \# : a plain "#". */
  | "escape"
  /** A dismissed piece: ordinary words. */
  | "dismissed";

export interface ProtectedSpan {
  kind: ProtectedKind;
  start: number;
  /** Just past the span (after the closing quote or bracket). */
  end: number;
}

export interface ProtectedLine {
  /** The line with every protected character but white space replaced by MASK. */
  masked: string;
  /** In line order, never overlapping. */
  spans: ProtectedSpan[];
}

// Not white space, not a digit, "#" or any letter a reader looks for: a masked token reads as nothing.
export const MASK = "\uffff";

const QUOTE_CLOSERS: Record<string, string> = { '"': '"', "\u201c": "\u201d" };
const BRACKET_CLOSERS: Record<string, string> = { "「": "」", "『": "』" };

const atTokenStart = (text: string, index: number) => index === 0 || isWhiteSpace(text.charCodeAt(index - 1));
const atTokenEnd = (text: string, index: number) => index + 1 >= text.length || isWhiteSpace(text.charCodeAt(index + 1));

function tokenEnd(text: string, from: number): number {
  let end = from;
  while (end < text.length && !isWhiteSpace(text.charCodeAt(end))) end++;
  return end;
}

/** Whether the dismissed piece still stands where it was, whole and bounded by white space or the line's ends. */
export function standsAt(text: string, piece: DismissedPiece): boolean {
  const end = piece.start + piece.text.length;
  return (
    Number.isInteger(piece.start) &&
    piece.start >= 0 &&
    piece.text !== "" &&
    end <= text.length &&
    text.startsWith(piece.text, piece.start) &&
    atTokenStart(text, piece.start) &&
    (end === text.length || isWhiteSpace(text.charCodeAt(end)))
  );
}

/**
 * A double quote opens only at the start of a token and closes only at the end of one; a bracket
 * opens and closes anywhere. An opening that is never closed is an ordinary character. A token
 * that starts with "#" is a category name and is taken whole, quotes and all.
 */
const OPENERS = /["\u201c「『\\]/;

export function protectLine(text: string, dismissed: readonly DismissedPiece[] = []): ProtectedLine {
  if (dismissed.length === 0 && !OPENERS.test(text)) return { masked: text, spans: [] };
  const spans: ProtectedSpan[] = [];
  const standing = dismissed.filter((piece) => standsAt(text, piece)).sort((a, b) => a.start - b.start);
  let next = 0;
  let index = 0;
  while (index < text.length) {
    const piece = standing[next];
    if (piece !== undefined && piece.start <= index) {
      // Pieces that overlap one already protected are left out.
      if (piece.start === index) {
        spans.push({ kind: "dismissed", start: index, end: index + piece.text.length });
        index += piece.text.length;
      }
      next++;
      continue;
    }
    const char = text.charAt(index);
    const tokenStart = atTokenStart(text, index);
    if (tokenStart && char === "#" && index + 1 < text.length && !isWhiteSpace(text.charCodeAt(index + 1))) {
      index = tokenEnd(text, index);
      continue;
    }
    if (char === "\\" && text.charAt(index + 1) === "#") {
      spans.push({ kind: "escape", start: index, end: index + 2 });
      index += 2;
      continue;
    }
    const quoteCloser = tokenStart ? QUOTE_CLOSERS[char] : undefined;
    if (quoteCloser !== undefined) {
      let close = text.indexOf(quoteCloser, index + 1);
      while (close >= 0 && !atTokenEnd(text, close)) close = text.indexOf(quoteCloser, close + 1);
      if (close >= 0) {
        spans.push({ kind: "quote", start: index, end: close + 1 });
        index = close + 1;
        continue;
      }
    }
    const bracketCloser = BRACKET_CLOSERS[char];
    if (bracketCloser !== undefined) {
      const close = text.indexOf(bracketCloser, index + 1);
      if (close >= 0) {
        spans.push({ kind: "bracket", start: index, end: close + 1 });
        index = close + 1;
        continue;
      }
    }
    index++;
  }
  return { masked: mask(text, spans), spans };
}

function mask(text: string, spans: readonly ProtectedSpan[]): string {
  if (spans.length === 0) return text;
  let masked = "";
  let at = 0;
  for (const span of spans) {
    masked += text.slice(at, span.start);
    for (let index = span.start; index < span.end; index++) {
      // A dismissed piece keeps its white space so that its words stay apart; the others are one token.
      masked += span.kind === "dismissed" && isWhiteSpace(text.charCodeAt(index)) ? text.charAt(index) : MASK;
    }
    at = span.end;
  }
  return masked + text.slice(at);
}

/** How a protected span reads in the title. */
export function spanTitleText(text: string, span: ProtectedSpan): string {
  switch (span.kind) {
    case "quote":
      return text.slice(span.start + 1, span.end - 1);
    case "escape":
      return "#";
    case "bracket":
    case "dismissed":
      return text.slice(span.start, span.end);
  }
}
