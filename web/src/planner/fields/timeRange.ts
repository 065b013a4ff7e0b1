// The length a start, an end and the end's day make: the pure rule behind the time range field
// and the editor's save.

import type { Minutes, TimeOfDay } from "../../domain/records";
import { minutesOfTime } from "./localDates";

export interface TimeRange {
  allDay: boolean;
  startTime: TimeOfDay;
  endTime: TimeOfDay;
  /** Whole days the end lies after the start's day (0: the same day). */
  endDays: number;
}

/** The most days the end may lie after the start: the backend stores at most seven days. */
export const MAX_END_DAYS = 7;

/** End minus start plus the end's days; an end at or before the start on the same day runs past
 * midnight (equal times are 24 hours). Null without both times. */
export function rangeMinutes(range: Pick<TimeRange, "startTime" | "endTime" | "endDays">): Minutes | null {
  const start = minutesOfTime(range.startTime);
  const end = minutesOfTime(range.endTime);
  if (start === null || end === null) return null;
  const minutes = range.endDays * 1440 + end - start;
  return minutes <= 0 ? minutes + 1440 : minutes;
}

/** The day the end actually falls on, counted from the start's day. */
export function shownEndDays(range: Pick<TimeRange, "startTime" | "endTime" | "endDays">): number {
  const start = minutesOfTime(range.startTime);
  const minutes = rangeMinutes(range);
  return start === null || minutes === null ? range.endDays : Math.floor((start + minutes) / 1440);
}

export function endDaysLabel(days: number): string {
  return days === 0 ? "当日" : days === 1 ? "翌日" : `${days}日後`;
}
