// The day-column width: the stored preference and the edge-drag that changes it.

import type { LocalPreferences } from "../../../prefs";
import { DAY_COL_WIDTH_DEFAULT, DAY_COL_WIDTH_MAX, DAY_COL_WIDTH_MIN, GUTTER_WIDTH } from "./geometry";

/** The width the user set, or null when none is stored (or it is outside 100–400). */
export function readDayColumnWidth(prefs: Pick<LocalPreferences, "dayColWidth">): number | null {
  return prefs.dayColWidth.read();
}

/** Without a width of the user's, the whole days nearest the default width share the panel, so no day is cut. */
export function fittedColumnWidth(panelWidth: number): number {
  const days = Math.max(1, Math.round(panelWidth / DAY_COL_WIDTH_DEFAULT));
  return clampColumnWidth(panelWidth / days);
}

export function clampColumnWidth(width: number): number {
  return Math.min(DAY_COL_WIDTH_MAX, Math.max(DAY_COL_WIDTH_MIN, width));
}

export interface ColumnResizeAnchor {
  /** Days scrolled past, fractional; scrollLeft stays anchor × width. */
  anchor: number;
  /** Days from the left edge of the view to the dragged edge. */
  span: number;
}

export function columnResizeAnchor(scrollLeft: number, columnWidth: number, column: number): ColumnResizeAnchor {
  const anchor = scrollLeft / columnWidth;
  return { anchor, span: Math.max(1, column + 1 - anchor) };
}

/** The width that puts the dragged edge under the pointer. */
export function columnResizeWidth(pointerX: number, scrollerLeft: number, span: number): number {
  return clampColumnWidth(Math.round((pointerX - scrollerLeft - GUTTER_WIDTH) / span));
}

export function anchoredScrollLeft(anchor: ColumnResizeAnchor, width: number): number {
  return anchor.anchor * width;
}
