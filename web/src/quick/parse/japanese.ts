// Japanese date and time words, read token by token: a token counts only when it is wholly a date,
// an optional "の", and a time.

import type { Weekday } from "../../domain/records";
import { isValidDay, isValidMonth, type ClockTime, type DateSpec, type DateTimeReading } from "./dateSpec";

interface Rule<T> {
  pattern: RegExp;
  read(match: RegExpExecArray): T | undefined;
}

const num = (text: string | undefined): number => Number(text);

const JAPANESE_WEEKDAYS: Record<string, Weekday> = { 日: 0, 月: 1, 火: 2, 水: 3, 木: 4, 金: 5, 土: 6 };

const ymd = (m: RegExpExecArray): DateSpec | undefined => {
  const [year, month, day] = [num(m[1]), num(m[2]), num(m[3])];
  return isValidMonth(month) && isValidDay(day) ? { kind: "ymd", year, month, day } : undefined;
};
const ym = (m: RegExpExecArray): DateSpec | undefined => {
  const [year, month] = [num(m[1]), num(m[2])];
  return isValidMonth(month) ? { kind: "ym", year, month } : undefined;
};
const md = (m: RegExpExecArray): DateSpec | undefined => {
  const [month, day] = [num(m[1]), num(m[2])];
  return isValidMonth(month) && isValidDay(day) ? { kind: "md", month, day } : undefined;
};

// In the order tried; the first that matches and is valid wins. A token's first character tells which
// group can match at all, so the digit forms are not tried on words and the words not on numbers.
const WORD_DATE_RULES: Rule<DateSpec>[] = [
  { pattern: /(?:明後日|あさって)/y, read: () => ({ kind: "offset", days: 2 }) },
  { pattern: /(?:明日|あした|あす)/y, read: () => ({ kind: "offset", days: 1 }) },
  { pattern: /(?:今日|本日|きょう)/y, read: () => ({ kind: "offset", days: 0 }) },
  { pattern: /来週/y, read: () => ({ kind: "nextWeek" }) },
  { pattern: /来月/y, read: () => ({ kind: "nextMonth" }) },
  {
    pattern: /([日月火水木金土])曜日?/y,
    read: (m) => ({ kind: "weekday", weekday: JAPANESE_WEEKDAYS[m[1] ?? ""] ?? 0 }),
  },
];

const DIGIT_DATE_RULES: Rule<DateSpec>[] = [
  { pattern: /(\d{4})\/(\d{1,2})\/(\d{1,2})/y, read: ymd },
  { pattern: /(\d{4})年(\d{1,2})月(\d{1,2})日/y, read: ymd },
  { pattern: /(\d{4})\/(\d{1,2})/y, read: ym },
  { pattern: /(\d{4})年(\d{1,2})月/y, read: ym },
  { pattern: /(\d{1,2})\/(\d{1,2})/y, read: md },
  { pattern: /(\d{1,2})月(\d{1,2})日/y, read: md },
  { pattern: /(\d{1,2})月/y, read: (m) => (isValidMonth(num(m[1])) ? { kind: "m", month: num(m[1]) } : undefined) },
  { pattern: /(\d{1,2})日/y, read: (m) => (isValidDay(num(m[1])) ? { kind: "d", day: num(m[1]) } : undefined) },
];

function clock(meridiem: string | undefined, hourText: string | undefined, minute: number): ClockTime | undefined {
  let hour = num(hourText);
  if (meridiem === "午後" && hour < 12) hour += 12;
  else if (meridiem === "午前" && hour === 12) hour = 0;
  return hour <= 23 && minute <= 59 ? { hour, minute } : undefined;
}

// In the order tried; a match out of range is skipped for the next.
const TIME_RULES: Rule<ClockTime>[] = [
  { pattern: /(午前|午後)?(\d{1,2})時(\d{1,2})分/y, read: (m) => clock(m[1], m[2], num(m[3])) },
  { pattern: /(午前|午後)?(\d{1,2})時半/y, read: (m) => clock(m[1], m[2], 30) },
  { pattern: /(午前|午後)?(\d{1,2}):(\d{2})/y, read: (m) => clock(m[1], m[2], num(m[3])) },
  { pattern: /(午前|午後)?(\d{1,2})時/y, read: (m) => clock(m[1], m[2], 0) },
];

// Every word date starts with one of these, every time with 午 or a digit.
const WORD_DATE_FIRST_CHARACTERS = new Set("明あ今本き来日月火水木金土");

const isDigit = (code: number) => code >= 0x30 && code <= 0x39;

function firstMatch<T>(rules: Rule<T>[], token: string, at: number): { value: T; end: number } | undefined {
  for (const rule of rules) {
    rule.pattern.lastIndex = at;
    const match = rule.pattern.exec(token);
    if (match === null) continue;
    const value = rule.read(match);
    if (value !== undefined) return { value, end: rule.pattern.lastIndex };
  }
  return undefined;
}

/** The date and time of a token that is wholly read, or undefined. */
export function readJapaneseToken(token: string): { date?: DateSpec; time?: ClockTime } | undefined {
  const first = token.charAt(0);
  const startsWithDigit = isDigit(token.charCodeAt(0));
  const wordDate = !startsWithDigit && WORD_DATE_FIRST_CHARACTERS.has(first);
  if (!startsWithDigit && !wordDate && first !== "午") return undefined;
  const date = startsWithDigit ? firstMatch(DIGIT_DATE_RULES, token, 0) : wordDate ? firstMatch(WORD_DATE_RULES, token, 0) : undefined;
  let at = date?.end ?? 0;
  if (date !== undefined && token.startsWith("の", at)) at += 1;
  const time = firstMatch(TIME_RULES, token, at);
  if (time !== undefined) at = time.end;
  if (at !== token.length || (date === undefined && time === undefined)) return undefined;
  return {
    ...(date !== undefined && { date: date.value }),
    ...(time !== undefined && { time: time.value }),
  };
}

export function readJapanese(tokens: readonly string[]): DateTimeReading {
  const reading: DateTimeReading = { taken: [] };
  for (let index = 0; index < tokens.length; index++) {
    if (reading.date !== undefined && reading.time !== undefined) break;
    const read = readJapaneseToken(tokens[index] ?? "");
    if (read === undefined) continue;
    // A second date or time leaves its token in the title.
    if ((read.date && reading.date) || (read.time && reading.time)) continue;
    if (read.date) reading.date = read.date;
    if (read.time) reading.time = read.time;
    reading.taken.push({ first: index, count: 1, kind: read.date && read.time ? "dateTime" : read.date ? "date" : "time" });
  }
  return reading;
}
