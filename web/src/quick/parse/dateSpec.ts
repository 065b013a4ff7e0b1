// A date as the line names it, before it becomes a day, and the rules that turn it into `start`.

import type { Instant, Weekday } from "../../domain/records";
import { startOfWeek } from "../../prefs/format";
import type { WeekStart } from "../../prefs/store";

export type DateSpec =
  | { kind: "offset"; days: 0 | 1 | 2 }
  | { kind: "nextWeek" }
  | { kind: "nextMonth" }
  | { kind: "weekday"; weekday: Weekday }
  | { kind: "ymd"; year: number; month: number; day: number }
  | { kind: "ym"; year: number; month: number }
  | { kind: "m"; month: number }
  | { kind: "md"; month: number; day: number }
  | { kind: "d"; day: number };

export interface ClockTime {
  hour: number;
  minute: number;
}

export const isValidMonth = (month: number): boolean => month >= 1 && month <= 12;
export const isValidDay = (day: number): boolean => day >= 1 && day <= 31;

const DAY_MS = 86_400_000;

/** Local midnight of year/month(1-12)/day; days past the month's end run over into the next. */
function localDay(year: number, month: number, day: number): Date {
  // The Date constructor maps years 0-99 to 1900-1999; setFullYear does not.
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month - 1, day);
  date.setHours(0, 0, 0, 0);
  return date;
}

export function resolveDay(spec: DateSpec, now: Date, weekStart: WeekStart): Date {
  const year = now.getFullYear();
  const month = now.getMonth() + 1;
  const today = localDay(year, month, now.getDate());
  switch (spec.kind) {
    case "offset":
      return localDay(year, month, now.getDate() + spec.days);
    case "nextWeek": {
      const weekStartDay = new Date(startOfWeek(today.getTime(), weekStart));
      return localDay(weekStartDay.getFullYear(), weekStartDay.getMonth() + 1, weekStartDay.getDate() + 7);
    }
    case "nextMonth":
      return localDay(year, month + 1, 1);
    case "weekday":
      return localDay(year, month, now.getDate() + ((spec.weekday - today.getDay() + 7) % 7));
    case "ymd":
      return localDay(spec.year, spec.month, spec.day);
    case "ym":
      return localDay(spec.year, spec.month, 1);
    case "m":
      return localDay(spec.month >= month ? year : year + 1, spec.month, 1);
    case "md": {
      const thisYear = localDay(year, spec.month, spec.day);
      return thisYear < today ? localDay(year + 1, spec.month, spec.day) : thisYear;
    }
    case "d": {
      const thisMonth = localDay(year, month, spec.day);
      return thisMonth < today ? localDay(year, month + 1, spec.day) : thisMonth;
    }
  }
}

export interface ResolvedStart {
  start: Instant;
  allDay: boolean;
}

export function resolveStart(
  date: DateSpec | undefined,
  time: ClockTime | undefined,
  now: Date,
  weekStart: WeekStart,
): ResolvedStart | undefined {
  if (date === undefined && time === undefined) return undefined;
  const day = date === undefined ? localDay(now.getFullYear(), now.getMonth() + 1, now.getDate()) : resolveDay(date, now, weekStart);
  if (time === undefined) return { start: day.getTime(), allDay: true };
  day.setHours(time.hour, time.minute, 0, 0);
  let start = day.getTime();
  // A time alone that has already passed today means the same time tomorrow.
  if (date === undefined && start < now.getTime()) start += DAY_MS;
  return { start, allDay: false };
}

export type DateTimeKind = "date" | "time" | "dateTime";

/** Tokens `first` to `first + count - 1`, taken as one piece. */
export interface TakenTokens {
  first: number;
  count: number;
  kind: DateTimeKind;
}

/** What one reading of the tokens found, and the tokens it took. */
export interface DateTimeReading {
  date?: DateSpec;
  time?: ClockTime;
  taken: TakenTokens[];
}
