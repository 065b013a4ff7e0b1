// White space is the Unicode White_Space set (U+3000 included); JavaScript's \s and trim() differ from it
// (they take U+FEFF and leave U+0085), so the quick-add line never uses them.

import { isWhiteSpace } from "../../domain/trimText";

export { isWhiteSpace };

export const WHITE_SPACE = "\\p{White_Space}";
export const NON_WHITE_SPACE = "\\P{White_Space}";

export interface TokenSpan {
  start: number;
  end: number;
}

/** Where the maximal runs of non-white-space characters stand, in order. */
export function tokenSpans(text: string): TokenSpan[] {
  const spans: TokenSpan[] = [];
  let start = -1;
  for (let index = 0; index < text.length; index++) {
    if (isWhiteSpace(text.charCodeAt(index))) {
      if (start >= 0) spans.push({ start, end: index });
      start = -1;
    } else if (start < 0) {
      start = index;
    }
  }
  if (start >= 0) spans.push({ start, end: text.length });
  return spans;
}

/** The maximal runs of non-white-space characters, in order. */
export function splitTokens(text: string): string[] {
  return tokenSpans(text).map(({ start, end }) => text.slice(start, end));
}

/** Every run of white space as one space, the ends trimmed. */
export function collapseWhiteSpace(text: string): string {
  return splitTokens(text).join(" ");
}
