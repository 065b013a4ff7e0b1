// Times as the user reads them, in the 24-hour or 12-hour form of "moradune.timeFormat".

import type { Instant, TimeOfDay, Weekday } from "../domain/records";
import type { TimeFormat, WeekStart } from "./store";

function twelveHour(hour: number): number {
  return hour % 12 === 0 ? 12 : hour % 12;
}

function meridiem(hour: number): "AM" | "PM" {
  return hour < 12 ? "AM" : "PM";
}

export function formatClock(hour: number, minute: number, format: TimeFormat): string {
  const mm = String(minute).padStart(2, "0");
  return format === "12h" ? `${twelveHour(hour)}:${mm} ${meridiem(hour)}` : `${hour}:${mm}`;
}

export function formatInstantTime(instant: Instant, format: TimeFormat): string {
  const date = new Date(instant);
  return formatClock(date.getHours(), date.getMinutes(), format);
}

export function formatTimeOfDay(time: TimeOfDay, format: TimeFormat): string {
  const [hourText = "", minuteText] = time.split(":");
  const hour = hourText.trim() === "" ? Number.NaN : Number(hourText);
  if (!Number.isFinite(hour)) return time;
  const minute = minuteText === undefined || minuteText.trim() === "" ? Number.NaN : Number(minuteText);
  return formatClock(hour, Number.isFinite(minute) ? minute : 0, format);
}

export function formatHourLabel(hour: number, format: TimeFormat): string {
  return format === "12h" ? `${twelveHour(hour)} ${meridiem(hour)}` : `${hour}:00`;
}

/** Days from the week's first day to weekday `day`. */
export function daysSinceWeekStart(day: Weekday, weekStart: WeekStart): number {
  return (day - weekStart + 7) % 7;
}

export function weekdayOrder(weekStart: WeekStart): Weekday[] {
  return Array.from({ length: 7 }, (_, index) => ((weekStart + index) % 7) as Weekday);
}

/** Local midnight of the first day of the week that contains `instant`. */
export function startOfWeek(instant: Instant, weekStart: WeekStart): Instant {
  const date = new Date(instant);
  date.setHours(0, 0, 0, 0);
  date.setDate(date.getDate() - daysSinceWeekStart(date.getDay() as Weekday, weekStart));
  return date.getTime();
}
