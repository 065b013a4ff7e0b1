// The editor's quick date choices, counted from today's local date.

import type { DateText, Weekday } from "../../domain/records";
import { addDays, dateParts, weekdayOf } from "../fields/localDates";

export type QuickDateKey = "today" | "tomorrow" | "weekend" | "nextweek" | "nextmonth" | "none";

export interface QuickDateChoice {
  key: QuickDateKey;
  label: string;
  /** Absent for "none", which sends the task back to the inbox. */
  date?: DateText;
}

export function quickDateChoices(today: DateText): QuickDateChoice[] {
  const weekday = (weekdayOf(today) ?? 0) as Weekday;
  const parts = dateParts(today);
  const toMonday = (1 - weekday + 7) % 7;
  const nextMonth = parts ? `${parts.month === 12 ? parts.year + 1 : parts.year}-${String((parts.month % 12) + 1).padStart(2, "0")}-01` : today;
  return [
    { key: "today", label: "今日", date: today },
    { key: "tomorrow", label: "明日", date: addDays(today, 1) },
    { key: "weekend", label: "今週末", date: addDays(today, (6 - weekday + 7) % 7) },
    { key: "nextweek", label: "週明け", date: addDays(today, toMonday === 0 ? 7 : toMonday) },
    { key: "nextmonth", label: "来月", date: nextMonth },
    { key: "none", label: "インボックスに戻す" },
  ];
}
