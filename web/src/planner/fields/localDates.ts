// Local calendar dates as "YYYY-MM-DD" texts and times of day as "HH:MM", the forms the editor's
// drafts hold; conversions go through the Date constructor so daylight-saving days come out right.

import type { DateText, Instant, TimeOfDay, Weekday } from "../../domain/records";

const WEEKDAY_LETTERS = "日月火水木金土";

const two = (value: number) => String(value).padStart(2, "0");

export function dateTextOf(instant: Instant): DateText {
  const date = new Date(instant);
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** Year, month (1-12) and day of a "YYYY-MM-DD" text, or null for anything else. */
export function dateParts(text: DateText): { year: number; month: number; day: number } | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  return { year, month, day };
}

export function daysInMonth(year: number, month: number): number {
  return new Date(year, month, 0).getDate();
}

/** The local instant of `time` on day `text` (midnight without a time); null for a malformed date. */
export function localInstant(text: DateText, time?: TimeOfDay): Instant | null {
  const parts = dateParts(text);
  if (!parts) return null;
  const minutes = time === undefined ? 0 : minutesOfTime(time);
  if (minutes === null) return null;
  return new Date(parts.year, parts.month - 1, parts.day, Math.floor(minutes / 60), minutes % 60).getTime();
}

export function weekdayOf(text: DateText): Weekday | null {
  const parts = dateParts(text);
  return parts ? (new Date(parts.year, parts.month - 1, parts.day).getDay() as Weekday) : null;
}

/** The date `days` calendar days after `text`. */
export function addDays(text: DateText, days: number): DateText {
  const parts = dateParts(text);
  if (!parts) return text;
  return dateTextOf(new Date(parts.year, parts.month - 1, parts.day + days).getTime());
}

/** "6/12(金)" in the current year, "2027/1/5(火)" otherwise. */
export function shortDateLabel(text: DateText, today: DateText): string {
  const parts = dateParts(text);
  const todayParts = dateParts(today);
  if (!parts) return text;
  const weekday = WEEKDAY_LETTERS[weekdayOf(text) ?? 0];
  const monthDay = `${parts.month}/${parts.day}(${weekday})`;
  return todayParts && todayParts.year === parts.year ? monthDay : `${parts.year}/${monthDay}`;
}

export function weekdayLetter(day: Weekday): string {
  return WEEKDAY_LETTERS[day] ?? "";
}

export function timeOfInstant(instant: Instant): TimeOfDay {
  const date = new Date(instant);
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** Minutes since midnight of an "HH:MM" text, or null when it is not one. */
export function minutesOfTime(time: TimeOfDay): number | null {
  const match = /^(\d{2}):(\d{2})$/.exec(time);
  if (!match) return null;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  return hour < 24 && minute < 60 ? hour * 60 + minute : null;
}

export function timeOfMinutes(minutes: number): TimeOfDay {
  const wrapped = ((minutes % 1440) + 1440) % 1440;
  return `${two(Math.floor(wrapped / 60))}:${two(wrapped % 60)}`;
}
