// The Google events the task reminders look at. Google Calendar is not connected in this build, so
// the source has no events yet; the switch is still shown and stored.

import type { ReminderEvent } from "./candidates";

const NO_EVENTS: readonly ReminderEvent[] = [];

export function useReminderEvents(_enabled: boolean): readonly ReminderEvent[] {
  return NO_EVENTS;
}
