// White space is the Unicode White_Space set (U+3000 included); JavaScript's \s and trim() differ from it
// (they take U+FEFF and leave U+0085), so the quick-add line never uses them.

import { isWhiteSpace } from "../../domain/trimText";

export { isWhiteSpace };

export const WHITE_SPACE = "\\p{White_Space}";
export const NON_WHITE_SPACE = "\\P{White_Space}";

/** The maximal runs of non-white-space characters, in order. */
export function splitTokens(text: string): string[] {
  const tokens: string[] = [];
  let start = -1;
  for (let index = 0; index < text.length; index++) {
    if (isWhiteSpace(text.charCodeAt(index))) {
      if (start >= 0) tokens.push(text.slice(start, index));
      start = -1;
    } else if (start < 0) {
      start = index;
    }
  }
  if (start >= 0) tokens.push(text.slice(start));
  return tokens;
}

/** Every run of white space as one space, the ends trimmed. */
export function collapseWhiteSpace(text: string): string {
  return splitTokens(text).join(" ");
}
