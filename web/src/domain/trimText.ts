// One trimming rule for every text a user types, the same as the backend's: at both ends it
// removes Unicode White_Space (U+3000 and NBSP included) and the zero-width characters U+200B to
// U+200D, U+2060 and U+FEFF. JavaScript's trim() differs (it keeps U+0085 and the zero-width
// ones), so a text it leaves non-empty could be refused by the backend as empty.

/** Unicode White_Space, for a UTF-16 code unit (every member is in the BMP). */
export function isWhiteSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0x85) return false;
  return (
    code === 0x85 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000
  );
}

function isTrimmedAway(code: number): boolean {
  return isWhiteSpace(code) || (code >= 0x200b && code <= 0x200d) || code === 0x2060 || code === 0xfeff;
}

export function trimText(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isTrimmedAway(text.charCodeAt(start))) start++;
  while (end > start && isTrimmedAway(text.charCodeAt(end - 1))) end--;
  return text.slice(start, end);
}

/** Nothing but white space and zero-width characters: what the backend refuses as empty. */
export function isBlank(text: string): boolean {
  return trimText(text) === "";
}
