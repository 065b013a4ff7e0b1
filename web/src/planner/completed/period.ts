// The period the completed view looks back on: the last year up to today, or one calendar year.

import { addLocalDays, localMidnight } from "../../domain/localDays";
import type { Instant } from "../../domain/records";
import { startOfWeek, type WeekStart } from "../../prefs";

export type Period = "last-year" | number;

/** Both ends are local midnights; `to` is the period's last day, included. */
export interface PeriodBounds {
  from: Instant;
  to: Instant;
}

/** "2025-3-7": the local date without leading zeros. */
export function dayKey(instant: Instant): string {
  const date = new Date(instant);
  return `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;
}

export function periodBounds(period: Period, now: Instant, weekStart: WeekStart): PeriodBounds {
  if (period !== "last-year") {
    return { from: new Date(period, 0, 1).getTime(), to: new Date(period, 11, 31).getTime() };
  }
  const today = localMidnight(now);
  return { from: addLocalDays(startOfWeek(today, weekStart), -52 * 7), to: today };
}

/** The end of the period as a half-open bound: the midnight after its last day. */
export function periodEnd(bounds: PeriodBounds): Instant {
  return addLocalDays(bounds.to, 1);
}

/** From the current year down to the year of the earliest completion, newest first. */
export function offeredYears(now: Instant, earliest: Instant | null): number[] {
  const current = new Date(now).getFullYear();
  const oldest = earliest === null ? current : Math.min(current, new Date(earliest).getFullYear());
  return Array.from({ length: current - oldest + 1 }, (_, index) => current - index);
}
