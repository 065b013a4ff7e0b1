// Which days a recurring rule selects, evaluated in a named zone. The backend selects days the
// same way, so both sides agree on every occurrence.

import type { DateText, Instant, Minutes, RecurringRule } from "../records";
import { DAY_MS, civilDateAt, civilNoon, dateText, daysInMonth, zonedDate, zonedWallTimeToEpoch } from "./zonedTime";

export interface Occurrence {
  occurrenceDate: DateText;
  scheduledStart: Instant;
  durationMin: Minutes;
}

export type OccurrenceRule = Pick<RecurringRule, "freq" | "interval" | "weekdays" | "timeOfDay" | "startDate" | "endDate" | "durationMin" | "active">;

/** An absent, zero or fractional interval still repeats: at least every 1. */
export function effectiveInterval(rule: Pick<RecurringRule, "interval">): number {
  const interval = rule.interval ?? 1;
  return Number.isFinite(interval) ? Math.max(1, Math.round(interval)) : 1;
}

function parseTimeOfDay(text: string): { hour: number; minute: number } | null {
  const match = /^(\d{2}):(\d{2})$/.exec(text);
  if (!match) return null;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  return hour <= 23 && minute <= 59 ? { hour, minute } : null;
}

function modulo(value: number, divisor: number): number {
  return ((value % divisor) + divisor) % divisor;
}

/** Day numbers count 12:00 UTC noons; weeks start on Sunday whatever the user's preference. */
function weekSunday(noon: number): number {
  return noon - new Date(noon).getUTCDay() * DAY_MS;
}

function selector(rule: OccurrenceRule, anchorNoon: number): (noon: number) => boolean {
  const interval = effectiveInterval(rule);
  const anchor = civilDateAt(anchorNoon);
  switch (rule.freq) {
    case "daily":
      return (noon) => modulo(Math.round((noon - anchorNoon) / DAY_MS), interval) === 0;
    case "weekly": {
      const weekdays = new Set<number>(rule.weekdays ?? []);
      const anchorSunday = weekSunday(anchorNoon);
      return (noon) =>
        weekdays.has(new Date(noon).getUTCDay()) && modulo(Math.round((weekSunday(noon) - anchorSunday) / (7 * DAY_MS)), interval) === 0;
    }
    case "monthly": {
      const anchorMonth = anchor.year * 12 + anchor.month;
      return (noon) => {
        const here = civilDateAt(noon);
        if (modulo(here.year * 12 + here.month - anchorMonth, interval) !== 0) return false;
        return here.day === Math.min(anchor.day, daysInMonth(here.year, here.month));
      };
    }
    default:
      return () => false;
  }
}

/** The occurrences whose start lies in [from, to), in order. An inactive rule has none. */
export function expandOccurrences(rule: OccurrenceRule, from: Instant, to: Instant, zone: string): Occurrence[] {
  const time = parseTimeOfDay(rule.timeOfDay);
  if (!rule.active || !time || !Number.isFinite(from) || !Number.isFinite(to) || from >= to) return [];
  const selects = selector(rule, civilNoon(zonedDate(rule.startDate, zone)));
  const found: Occurrence[] = [];
  for (let noon = civilNoon(zonedDate(from, zone)); ; noon += DAY_MS) {
    const date = civilDateAt(noon);
    const start = zonedWallTimeToEpoch(date.year, date.month, date.day, time.hour, time.minute, zone);
    if (start >= to) break;
    if (start < from || start < rule.startDate || (rule.endDate !== undefined && start > rule.endDate)) continue;
    if (selects(noon)) found.push({ occurrenceDate: dateText(date), scheduledStart: start, durationMin: rule.durationMin });
  }
  return found;
}

/** The start of the first occurrence strictly after `after`, looked for in a bounded stretch ahead; null when none. */
export function nextOccurrenceAfter(rule: OccurrenceRule, after: Instant, zone: string): Instant | null {
  const days = rule.freq === "monthly" ? effectiveInterval(rule) * 31 + 40 : 400;
  const next = expandOccurrences(rule, after, after + days * DAY_MS, zone).find((occurrence) => occurrence.scheduledStart > after);
  return next ? next.scheduledStart : null;
}
