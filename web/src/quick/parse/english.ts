// English date and time words. Tokens are compared lower-cased and matched whole, so "friday," is text.

import type { Weekday } from "../../domain/records";
import { isValidDay, isValidMonth, type ClockTime, type DateSpec, type DateTimeReading } from "./dateSpec";

const WEEKDAYS = new Map<string, Weekday>([
  ["sunday", 0], ["sun", 0],
  ["monday", 1], ["mon", 1],
  ["tuesday", 2], ["tue", 2], ["tues", 2],
  ["wednesday", 3], ["wed", 3],
  ["thursday", 4], ["thu", 4], ["thur", 4], ["thurs", 4],
  ["friday", 5], ["fri", 5],
  ["saturday", 6], ["sat", 6],
]);

const MONTHS = new Map<string, number>([
  ["january", 1], ["jan", 1],
  ["february", 2], ["feb", 2],
  ["march", 3], ["mar", 3],
  ["april", 4], ["apr", 4],
  ["may", 5],
  ["june", 6], ["jun", 6],
  ["july", 7], ["jul", 7],
  ["august", 8], ["aug", 8],
  ["september", 9], ["sep", 9], ["sept", 9],
  ["october", 10], ["oct", 10],
  ["november", 11], ["nov", 11],
  ["december", 12], ["dec", 12],
]);

// Full names that are also ordinary words do not stand alone for their month.
const FULL_MONTH_NAMES_ALONE = new Set([
  "january", "february", "april", "june", "july", "august", "september", "october", "november", "december",
]);

const WEEKDAY_BLOCKERS = new Set(["last", "this", "next"]);

const YEAR_MONTH_DAY = /^(\d{4})\/(\d{1,2})\/(\d{1,2})$/;
const YEAR_MONTH = /^(\d{4})\/(\d{1,2})$/;
const MONTH_DAY_YEAR = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/;
const MONTH_DAY = /^(\d{1,2})\/(\d{1,2})$/;
const YEAR = /^\d{4}$/;
const DAY = /^(\d{1,2})(?:st|nd|rd|th)?$/;
const DAY_WITH_SUFFIX = /^(\d{1,2})(?:st|nd|rd|th)$/;
const TWELVE_HOUR = /^(\d{1,2})(?::(\d{2}))?(am|pm)$/;
const BARE_HOUR = /^(\d{1,2})(?::(\d{2}))?$/;
const TWENTY_FOUR_HOUR = /^(\d{1,2}):(\d{2})$/;

interface Hit<T> {
  value: T;
  length: number;
}

function dayOf(token: string, pattern: RegExp): number | undefined {
  const match = pattern.exec(token);
  const day = match === null ? Number.NaN : Number(match[1]);
  return isValidDay(day) ? day : undefined;
}

function numericDate(token: string): DateSpec | undefined {
  let m = YEAR_MONTH_DAY.exec(token);
  if (m !== null) {
    const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
    if (isValidMonth(month) && isValidDay(day)) return { kind: "ymd", year, month, day };
  }
  m = YEAR_MONTH.exec(token);
  if (m !== null) {
    const [year, month] = [Number(m[1]), Number(m[2])];
    if (isValidMonth(month)) return { kind: "ym", year, month };
  }
  m = MONTH_DAY_YEAR.exec(token);
  if (m !== null) {
    const [month, day, year] = [Number(m[1]), Number(m[2]), Number(m[3])];
    if (isValidMonth(month) && isValidDay(day)) return { kind: "ymd", year, month, day };
  }
  m = MONTH_DAY.exec(token);
  if (m !== null) {
    const [month, day] = [Number(m[1]), Number(m[2])];
    if (isValidMonth(month) && isValidDay(day)) return { kind: "md", month, day };
  }
  return undefined;
}

/** A day and month, with an optional year after them, as month-name-first or day-first tokens. */
function dayMonth(month: number, day: number, yearToken: string, baseLength: number): Hit<DateSpec> {
  return YEAR.test(yearToken)
    ? { value: { kind: "ymd", year: Number(yearToken), month, day }, length: baseLength + 1 }
    : { value: { kind: "md", month, day }, length: baseLength };
}

const startsWithDigit = (token: string) => {
  const code = token.charCodeAt(0);
  return code >= 0x30 && code <= 0x39;
};

function dateAt(tokens: readonly string[], i: number): Hit<DateSpec> | undefined {
  const at = (offset: number) => tokens[i + offset] ?? "";
  const token = at(0);
  if (startsWithDigit(token)) return numericDateAt(token, at(1), at(2));
  if (token === "today") return { value: { kind: "offset", days: 0 }, length: 1 };
  if (token === "tomorrow") return { value: { kind: "offset", days: 1 }, length: 1 };
  if (token === "the" && at(1) === "day" && at(2) === "after" && at(3) === "tomorrow") {
    return { value: { kind: "offset", days: 2 }, length: 4 };
  }
  if (token === "day" && at(1) === "after" && at(2) === "tomorrow") return { value: { kind: "offset", days: 2 }, length: 3 };
  if (token === "next" && at(1) === "week") return { value: { kind: "nextWeek" }, length: 2 };
  if (token === "next" && at(1) === "month") return { value: { kind: "nextMonth" }, length: 2 };
  const weekday = WEEKDAYS.get(token);
  if (weekday !== undefined) {
    // "next friday" and the like are left to the reader as text.
    return WEEKDAY_BLOCKERS.has(tokens[i - 1] ?? "") ? undefined : { value: { kind: "weekday", weekday }, length: 1 };
  }
  const month = MONTHS.get(token);
  if (month !== undefined) {
    const day = dayOf(at(1), DAY);
    if (day !== undefined) return dayMonth(month, day, at(2), 2);
    if (YEAR.test(at(1))) return { value: { kind: "ym", year: Number(at(1)), month }, length: 2 };
    return FULL_MONTH_NAMES_ALONE.has(token) ? { value: { kind: "m", month }, length: 1 } : undefined;
  }
  if (token === "the") {
    const suffixed = dayOf(at(1), DAY_WITH_SUFFIX);
    if (suffixed !== undefined) return { value: { kind: "d", day: suffixed }, length: 2 };
  }
  return undefined;
}

/** Rows that start with a number: numeric dates, a day before a month name, a day like "5th". */
function numericDateAt(token: string, second: string, third: string): Hit<DateSpec> | undefined {
  const numeric = numericDate(token);
  if (numeric !== undefined) return { value: numeric, length: 1 };
  const day = dayOf(token, DAY);
  const followingMonth = MONTHS.get(second);
  if (day !== undefined && followingMonth !== undefined) return dayMonth(followingMonth, day, third, 2);
  const suffixed = dayOf(token, DAY_WITH_SUFFIX);
  return suffixed === undefined ? undefined : { value: { kind: "d", day: suffixed }, length: 1 };
}

function twelveHourClock(hourText: string | undefined, minuteText: string | undefined, meridiem: string): ClockTime | undefined {
  const hour = Number(hourText);
  const minute = minuteText === undefined ? 0 : Number(minuteText);
  if (hour < 1 || hour > 12 || minute > 59) return undefined;
  if (meridiem === "am") return { hour: hour === 12 ? 0 : hour, minute };
  return { hour: hour === 12 ? 12 : hour + 12, minute };
}

function clockAt(tokens: readonly string[], i: number): Hit<ClockTime> | undefined {
  const token = tokens[i] ?? "";
  if (!startsWithDigit(token)) return undefined;
  const twelve = TWELVE_HOUR.exec(token);
  if (twelve !== null) {
    const time = twelveHourClock(twelve[1], twelve[2], twelve[3] ?? "");
    return time === undefined ? undefined : { value: time, length: 1 };
  }
  const next = tokens[i + 1];
  const bare = next === "am" || next === "pm" ? BARE_HOUR.exec(token) : null;
  if (bare !== null) {
    const time = twelveHourClock(bare[1], bare[2], next ?? "");
    return time === undefined ? undefined : { value: time, length: 2 };
  }
  const full = TWENTY_FOUR_HOUR.exec(token);
  if (full !== null) {
    const [hour, minute] = [Number(full[1]), Number(full[2])];
    if (hour <= 23 && minute <= 59) return { value: { hour, minute }, length: 1 };
  }
  return undefined;
}

function timeAt(tokens: readonly string[], i: number): Hit<ClockTime> | undefined {
  if (tokens[i] === "at") {
    const time = clockAt(tokens, i + 1);
    return time === undefined ? undefined : { value: time.value, length: time.length + 1 };
  }
  return clockAt(tokens, i);
}

export function readEnglish(tokens: readonly string[]): DateTimeReading {
  const lower = tokens.map((token) => token.toLowerCase());
  const reading: DateTimeReading = { taken: [] };
  const take = (first: number, count: number, kind: "date" | "time") => {
    reading.taken.push({ first, count, kind });
    return first + count;
  };
  let index = 0;
  while (index < lower.length && (reading.date === undefined || reading.time === undefined)) {
    if (reading.date === undefined) {
      const date = dateAt(lower, index);
      if (date !== undefined) {
        reading.date = date.value;
        index = take(index, date.length, "date");
        continue;
      }
    }
    if (reading.time === undefined) {
      const time = timeAt(lower, index);
      if (time !== undefined) {
        reading.time = time.value;
        index = take(index, time.length, "time");
        continue;
      }
    }
    index += 1;
  }
  return reading;
}
