// The Google events the task reminders look at: the timed events of the visible calendars around
// today, from the same source as the calendar page.

import { useMemo } from "react";
import { localMidnight } from "../domain/localDays";
import type { GoogleEvent } from "../domain/records";
import { useMinuteClock } from "../planner/frame/minuteClock";
import { useGoogleEventSource } from "../planner/google/GoogleEventSource";
import type { ReminderEvent } from "./candidates";

/** Timed events only: all-day events never get a reminder. */
export function reminderEventsOf(events: readonly GoogleEvent[]): ReminderEvent[] {
  const found: ReminderEvent[] = [];
  for (const event of events) {
    if (event.allDay) continue;
    found.push({ eventId: event.eventId, title: event.title, start: event.start, calendarName: event.calendarName });
  }
  return found;
}

export function useReminderEvents(enabled: boolean): readonly ReminderEvent[] {
  // Today's midnight, which moves on with the date: a window open for weeks keeps its reminders.
  const anchor = localMidnight(useMinuteClock());
  const { events } = useGoogleEventSource(anchor, enabled);
  return useMemo(() => reminderEventsOf(events), [events]);
}
