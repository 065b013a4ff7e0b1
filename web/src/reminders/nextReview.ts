// When the daily review is next due: the first moment after a given one at which the wall clock of
// the zone shows the chosen time, on every day or on weekdays only.

import { nextOccurrenceAfter, type OccurrenceRule } from "../domain/recurrence";
import type { Instant } from "../domain/records";
import type { DailyReviewSettings } from "../prefs";

export function reviewRule(settings: DailyReviewSettings): OccurrenceRule {
  return {
    freq: settings.skipWeekends ? "weekly" : "daily",
    interval: 1,
    ...(settings.skipWeekends ? { weekdays: [1, 2, 3, 4, 5] } : {}),
    timeOfDay: settings.timeOfDay,
    startDate: 0,
    active: settings.enabled,
    durationMin: 0,
  };
}

export function nextReview(settings: DailyReviewSettings, after: Instant, zone: string): Instant | null {
  return nextOccurrenceAfter(reviewRule(settings), after, zone);
}

/** The platform's resolved time zone of date formatting. */
export function systemTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}
