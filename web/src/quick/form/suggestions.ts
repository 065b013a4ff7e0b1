// The category list under the input: what it offers, how tall it is and where it scrolls.

import type { Category } from "../../domain/records";
import { findCategoryToken, matchCategories, type CategoryToken } from "../parse";

export type Suggestion =
  | { kind: "category"; name: string; emoji?: string; emojiSvg?: string; color: string }
  | { kind: "new"; name: string };

export interface SuggestionState {
  token: CategoryToken;
  suggestions: Suggestion[];
}

export function suggestionsAt(text: string, cursor: number, categories: readonly Category[]): SuggestionState | undefined {
  const token = findCategoryToken(text, cursor);
  if (!token) return undefined;
  const { matches, newName } = matchCategories(categories, token.query);
  const suggestions: Suggestion[] = matches.map((category) => ({
    kind: "category",
    name: category.name,
    color: category.color,
    ...(category.emoji !== undefined && { emoji: category.emoji }),
    ...(category.emojiSvg !== undefined && { emojiSvg: category.emojiSvg }),
  }));
  if (newName !== undefined) suggestions.push({ kind: "new", name: newName });
  return { token, suggestions };
}

export const LIST_GAP_PX = 6;
export const LIST_MARGIN_PX = 8;
export const MAX_ROWS = 6;

/** The list's height in px, or undefined while the row height is unknown (no limit then). */
export function listHeight(rowHeight: number | undefined, rows: number, windowHeight: number, listTop: number): number | undefined {
  if (rowHeight === undefined || rowHeight <= 0) return undefined;
  const space = windowHeight - listTop - LIST_MARGIN_PX - 2 * LIST_MARGIN_PX;
  const shown = Math.max(1, Math.min(MAX_ROWS, rows, Math.floor(space / rowHeight)));
  return Math.ceil(shown * rowHeight) + 2 * LIST_MARGIN_PX;
}

/** The scroll offset that keeps the row in view with the margin, or undefined when it already is. */
export function scrollToShow(rowTop: number, rowBottom: number, scrollTop: number, viewHeight: number): number | undefined {
  if (rowTop - LIST_MARGIN_PX < scrollTop) return Math.max(0, rowTop - LIST_MARGIN_PX);
  if (rowBottom + LIST_MARGIN_PX > scrollTop + viewHeight) return rowBottom + LIST_MARGIN_PX - viewHeight;
  return undefined;
}
