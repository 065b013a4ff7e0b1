// The "#name" token: the parser takes the first one, and the form's suggestion list edits it in place.

import { NON_WHITE_SPACE, WHITE_SPACE, collapseWhiteSpace, isWhiteSpace } from "./text";

const CATEGORY_TOKEN = new RegExp(`(?:^|${WHITE_SPACE})#(${NON_WHITE_SPACE}+)`, "u");
const CATEGORY_TOKENS = new RegExp(CATEGORY_TOKEN.source, "gu");

/** Where the first category token stands ("#" to its end), and its name. */
export function findFirstCategory(text: string): { start: number; end: number; categoryName: string } | undefined {
  const match = CATEGORY_TOKEN.exec(text);
  if (match === null) return undefined;
  const end = match.index + match[0].length;
  const name = match[1] ?? "";
  return { start: end - name.length - 1, end, categoryName: name };
}

export interface CategoryToken {
  /** Index of the "#". */
  start: number;
  /** Index just past the token. */
  end: number;
  /** The text between the "#" and the cursor. */
  query: string;
}

export function findCategoryToken(text: string, cursor: number): CategoryToken | undefined {
  const at = Math.max(0, Math.min(text.length, Math.trunc(cursor) || 0));
  let start = at;
  while (start > 0 && !isWhiteSpace(text.charCodeAt(start - 1))) start--;
  if (text.charAt(start) !== "#") return undefined;
  let end = at;
  while (end < text.length && !isWhiteSpace(text.charCodeAt(end))) end++;
  return { start, end, query: text.slice(start + 1, Math.max(start + 1, at)) };
}

export function removeCategoryTokens(text: string): string {
  return collapseWhiteSpace(text.replace(CATEGORY_TOKENS, " "));
}

/** The line with `token` replaced by "#name " and every other category token removed; cursor after the space. */
export function insertCategory(text: string, token: CategoryToken, name: string): { text: string; cursor: number } {
  const left = removeCategoryTokens(text.slice(0, token.start));
  const right = removeCategoryTokens(text.slice(token.end));
  const head = `${left}${left === "" ? "" : " "}#${name} `;
  return { text: head + right, cursor: head.length };
}

export function matchCategories<C extends { name: string }>(
  categories: readonly C[],
  query: string,
): { matches: C[]; newName?: string } {
  const needle = query.toLowerCase();
  const matches = categories.filter((category) => category.name.toLowerCase().includes(needle));
  const offerNew = query !== "" && !categories.some((category) => category.name === query);
  return offerNew ? { matches, newName: query } : { matches };
}
