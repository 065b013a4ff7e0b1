// The grid's fixed measures and its range of local calendar days.

import { addLocalDays, localMidnight } from "../../../domain/localDays";
import type { Instant } from "../../../domain/records";
import { startOfWeek, type WeekStart } from "../../../prefs";

export interface GridConfig {
  dayStartHour: number;
  dayEndHour: number;
  slotMinutes: number;
  pixelsPerHour: number;
}

export const GRID_CONFIG: GridConfig = Object.freeze({ dayStartHour: 0, dayEndHour: 24, slotMinutes: 15, pixelsPerHour: 96 });

export const GUTTER_WIDTH = 44;
export const ITEM_INSET = 3;
export const SUBCOLUMN_GAP = 2;
export const ACCENT_BORDER = 3;
export const ALL_DAY_SHOWN = 3;
export const EXTENSION_DAYS = 28;
export const EXTENSION_EDGE_COLUMNS = 4;
export const BLOCK_PROBE_PX = 30;
export const BLOCK_CHIP_HEIGHT = 22;
export const DAY_COL_WIDTH_DEFAULT = 150;
export const DAY_COL_WIDTH_MIN = 100;
export const DAY_COL_WIDTH_MAX = 400;
/** An hour label is centred on its line, so its upper half rises this far above the hour. */
export const HOUR_LABEL_RISE = 5;
export const MINUTES_PER_DAY = 1440;
const MINUTE_MS = 60_000;
const NOMINAL_DAY_MS = 86_400_000;

/** Consecutive local calendar days; `midnights` has `count + 1` entries, the last ends the range. */
export interface DayRange {
  readonly start: Instant;
  readonly count: number;
  readonly midnights: readonly Instant[];
}

export function dayRange(start: Instant, count: number): DayRange {
  const first = localMidnight(start);
  const midnights = Array.from({ length: count + 1 }, (_, index) => addLocalDays(first, index));
  return { start: first, count, midnights };
}

/** Local calendar days from the range start to the day of `instant`; negative before it, ≥ count after it. */
export function dayIndexOf(range: DayRange, instant: Instant): number {
  const { midnights, count } = range;
  if (instant >= range.start && instant < (midnights[count] ?? range.start)) {
    let low = 0;
    let high = count - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if ((midnights[middle] ?? 0) <= instant) low = middle;
      else high = middle - 1;
    }
    return low;
  }
  // Rounding absorbs the hour a clock change adds or removes.
  return Math.round((localMidnight(instant) - range.start) / NOMINAL_DAY_MS);
}

/** Local midnight of column `index`, also outside the range. */
export function dayStart(range: DayRange, index: number): Instant {
  return range.midnights[index] ?? addLocalDays(range.start, index);
}

/** Minutes after local midnight as the clock reads them. */
export function minuteOfDay(instant: Instant): number {
  const date = new Date(instant);
  return date.getHours() * 60 + date.getMinutes() + (date.getSeconds() * 1000 + date.getMilliseconds()) / MINUTE_MS;
}

/** `minuteOfDay` for an instant in column `dayIndex`: plain arithmetic on a day without a clock change. */
export function minuteInColumn(range: DayRange, dayIndex: number, instant: Instant): number {
  const from = range.midnights[dayIndex];
  const to = range.midnights[dayIndex + 1];
  if (from === undefined || to === undefined || to - from !== NOMINAL_DAY_MS) return minuteOfDay(instant);
  return (instant - from) / MINUTE_MS;
}

export function minutesToPx(minutes: number, cfg: GridConfig): number {
  return (minutes / 60) * cfg.pixelsPerHour;
}

/** The grid's range state: the page's weeks, widened on either side while it is mounted. */
export interface GridRange {
  weekStart: Instant;
  days: number;
  before: number;
  after: number;
}

/** Two weeks back from the current week's first day, four weeks in all. */
export function pageRange(now: Instant, weekStart: WeekStart): GridRange {
  return { weekStart: addLocalDays(startOfWeek(now, weekStart), -14), days: 28, before: 0, after: 0 };
}

export function gridDayRange(range: GridRange): DayRange {
  return dayRange(addLocalDays(range.weekStart, -range.before), range.days + range.before + range.after);
}
