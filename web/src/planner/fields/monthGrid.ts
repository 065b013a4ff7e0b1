// The month page of the date pickers: the heading, the weekday letters in week-start order and
// the days after the blank cells that line the 1st up with its weekday.

import type { DateText, Weekday } from "../../domain/records";
import { weekdayOrder, type WeekStart } from "../../prefs";
import { dateParts, daysInMonth, weekdayLetter } from "./localDates";

export interface MonthPage {
  year: number;
  /** 1-12. */
  month: number;
}

export function monthPageOf(text: DateText): MonthPage | null {
  const parts = dateParts(text);
  return parts ? { year: parts.year, month: parts.month } : null;
}

export function shiftMonth(page: MonthPage, months: number): MonthPage {
  const index = page.year * 12 + page.month - 1 + months;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

export function monthHeading(page: MonthPage): string {
  return `${page.year}年${page.month}月`;
}

export function weekdayHeadings(weekStart: WeekStart): string[] {
  return weekdayOrder(weekStart).map(weekdayLetter);
}

export interface MonthCells {
  blanks: number;
  days: DateText[];
}

export function monthCells(page: MonthPage, weekStart: WeekStart): MonthCells {
  const first = new Date(page.year, page.month - 1, 1).getDay() as Weekday;
  const month = String(page.month).padStart(2, "0");
  const days = Array.from({ length: daysInMonth(page.year, page.month) }, (_, index) => `${page.year}-${month}-${String(index + 1).padStart(2, "0")}`);
  return { blanks: (first - weekStart + 7) % 7, days };
}
