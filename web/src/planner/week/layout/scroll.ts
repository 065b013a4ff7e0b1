// Scroll positions of the grid: first mount, the reported month, widening the range, and the page's jumps.

import type { Instant } from "../../../domain/records";
import {
  EXTENSION_DAYS,
  EXTENSION_EDGE_COLUMNS,
  GUTTER_WIDTH,
  HOUR_LABEL_RISE,
  dayIndexOf,
  dayStart,
  minuteOfDay,
  minutesToPx,
  type DayRange,
  type GridConfig,
  type GridRange,
} from "./geometry";

export interface ScrollPosition {
  left: number;
  top: number;
}

/** Where the current-time line is drawn, or null when today is outside the range or the shown hours. */
export function nowLine(now: Instant, range: DayRange, cfg: GridConfig): { dayIndex: number; top: number } | null {
  const dayIndex = dayIndexOf(range, now);
  if (dayIndex < 0 || dayIndex >= range.count) return null;
  const minute = minuteOfDay(now);
  if (minute < cfg.dayStartHour * 60 || minute >= cfg.dayEndHour * 60) return null;
  return { dayIndex, top: minutesToPx(minute - cfg.dayStartHour * 60, cfg) };
}

/** The vertical position of an instant within its own day. */
export function timeY(instant: Instant, cfg: GridConfig): number {
  return minutesToPx(minuteOfDay(instant) - cfg.dayStartHour * 60, cfg);
}

/** Yesterday as the leftmost column. */
export function todayLeft(now: Instant, range: DayRange, columnWidth: number): number {
  return Math.max(0, (dayIndexOf(range, now) - 1) * columnWidth);
}

/** Yesterday leftmost and 7:00 at the top, its label whole below the sticky header. */
export function firstMountScroll(now: Instant, range: DayRange, columnWidth: number, cfg: GridConfig): ScrollPosition {
  return { left: todayLeft(now, range, columnWidth), top: Math.max(0, (7 - cfg.dayStartHour) * cfg.pixelsPerHour - HOUR_LABEL_RISE - 3) };
}

/** Yesterday leftmost, the current time centred in the part below the sticky header. */
export function scrollToTodayTarget(
  now: Instant,
  range: DayRange,
  columnWidth: number,
  cfg: GridConfig,
  viewport: { height: number; stickyHeaderHeight: number },
): ScrollPosition {
  return {
    left: todayLeft(now, range, columnWidth),
    top: Math.max(0, timeY(now, cfg) - (viewport.height - viewport.stickyHeaderHeight) / 2),
  };
}

export function scrollByDaysTarget(scrollLeft: number, days: number, columnWidth: number): number {
  return scrollLeft + days * columnWidth;
}

export function centreColumn(scrollLeft: number, visibleWidth: number, columnWidth: number, count: number): number {
  const column = Math.round((scrollLeft + visibleWidth / 2 - GUTTER_WIDTH) / columnWidth);
  return Math.min(Math.max(column, 0), Math.max(0, count - 1));
}

export function monthKey(instant: Instant): number {
  const date = new Date(instant);
  return date.getFullYear() * 100 + date.getMonth() + 1;
}

/** The centre column's date when its month differs from the last reported one, else null. */
export function visibleDateReport(
  scrollLeft: number,
  visibleWidth: number,
  columnWidth: number,
  range: DayRange,
  lastMonthKey: number | null,
): { date: Instant; monthKey: number } | null {
  const date = dayStart(range, centreColumn(scrollLeft, visibleWidth, columnWidth, range.count));
  const key = monthKey(date);
  return key === lastMonthKey ? null : { date, monthKey: key };
}

/** Which side to widen when the view comes within four columns of an edge. */
export function extensionSide(
  scroll: { left: number; visibleWidth: number; scrollWidth: number },
  columnWidth: number,
): "before" | "after" | null {
  const edge = EXTENSION_EDGE_COLUMNS * columnWidth;
  if (scroll.left < edge) return "before";
  if (scroll.left + scroll.visibleWidth > scroll.scrollWidth - edge) return "after";
  return null;
}

export function extendRange(range: GridRange, side: "before" | "after", days = EXTENSION_DAYS): GridRange {
  return side === "before" ? { ...range, before: range.before + days } : { ...range, after: range.after + days };
}

/** Days the range keeps on each side of today, so that yesterday-leftmost and a week ahead fit. */
export const TODAY_MARGIN_DAYS = 7;

/**
 * The range widened to keep today and a margin on both sides, or null when it already does. The
 * page stays open for weeks and the date moves on: today must never fall outside the grid.
 */
export function rangeFollowingToday(grid: GridRange, range: DayRange, now: Instant): GridRange | null {
  const today = dayIndexOf(range, now);
  if (today < TODAY_MARGIN_DAYS) return extendRange(grid, "before", TODAY_MARGIN_DAYS - today + EXTENSION_DAYS);
  const after = range.count - 1 - today;
  if (after < TODAY_MARGIN_DAYS) return extendRange(grid, "after", TODAY_MARGIN_DAYS - after + EXTENSION_DAYS);
  return null;
}

/** After days were added before the range, the same days stay in view. */
export function scrollLeftAfterPrepend(scrollLeft: number, addedDays: number, columnWidth: number): number {
  return scrollLeft + addedDays * columnWidth;
}

export type RevealStep =
  | { kind: "extend"; range: GridRange }
  | { kind: "scroll"; target: ScrollPosition };

/** Widen the range first when the day is outside it (then try again after layout), else centre that day. */
export function revealStep(
  instant: Instant,
  grid: GridRange,
  range: DayRange,
  columnWidth: number,
  cfg: GridConfig,
  viewport: { width: number; height: number },
): RevealStep {
  const day = dayIndexOf(range, instant);
  if (day < 0) return { kind: "extend", range: extendRange(grid, "before", -day + EXTENSION_DAYS) };
  if (day >= range.count) return { kind: "extend", range: extendRange(grid, "after", day - range.count + 1 + EXTENSION_DAYS) };
  return {
    kind: "scroll",
    target: {
      left: Math.max(0, day * columnWidth - viewport.width / 2 + columnWidth / 2),
      top: Math.max(0, timeY(instant, cfg) - viewport.height / 3),
    },
  };
}

export const REVEAL_FLASH_MS = 2700;
export const REVEAL_BLINK_MS = 2600;

/** The item's colour at 0x99 alpha, or null for the theme's flash colour. */
export function revealFlashColour(colour: string | undefined): string | null {
  return colour && /^#[0-9a-fA-F]{6}$/.test(colour) ? `${colour}99` : null;
}

/** Keeps the leftmost visible day in place when the column width changes. */
export function scrollLeftForWidth(scrollLeft: number, previousWidth: number, newWidth: number): number {
  return (scrollLeft / previousWidth) * newWidth;
}
