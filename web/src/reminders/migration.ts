// The older list of reminder rules becomes the daily review, once, at start-up of the main document.

import { normaliseDailyReview, type TextStorage } from "../prefs";

const LEGACY_KEY = "moradune.reminders";
const REVIEW_KEY = "moradune.dailyReview";

function legacyRecord(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
}

export function migrateLegacyReminders(storage: TextStorage): void {
  try {
    const text = storage.getItem(LEGACY_KEY);
    if (text === null) return;
    storage.removeItem(LEGACY_KEY);
    if (storage.getItem(REVIEW_KEY) !== null) return;
    const list: unknown = JSON.parse(text);
    if (!Array.isArray(list) || list.length === 0) return;
    const chosen = legacyRecord(list.find((rule) => legacyRecord(rule).enabled !== false) ?? list[0]);
    if (typeof chosen.timeOfDay !== "string") return;
    const weekdays: unknown[] = Array.isArray(chosen.weekdays) ? chosen.weekdays : [];
    const weekdaysOnly =
      chosen.freq === "weekly" && weekdays.length > 0 && weekdays.every((day) => typeof day === "number" && day >= 1 && day <= 5);
    const review = normaliseDailyReview({ enabled: chosen.enabled !== false, timeOfDay: chosen.timeOfDay, skipWeekends: weekdaysOnly });
    storage.setItem(REVIEW_KEY, JSON.stringify(review));
  } catch {
    // A failed migration leaves the settings as they were.
  }
}
