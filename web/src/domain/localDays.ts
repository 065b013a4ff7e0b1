// Calendar days in the system's time zone. Days are stepped by calendar date, not by 24 hours,
// so a day of 23 or 25 hours around a clock change still ends on a midnight.

import type { Instant } from "./records";

export function localMidnight(instant: Instant): Instant {
  const date = new Date(instant);
  date.setHours(0, 0, 0, 0);
  return date.getTime();
}

/** The local midnight `days` calendar days after the day of `instant`. */
export function addLocalDays(instant: Instant, days: number): Instant {
  const date = new Date(instant);
  date.setHours(0, 0, 0, 0);
  date.setDate(date.getDate() + days);
  return date.getTime();
}
