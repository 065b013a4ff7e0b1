// The day and time the editor's fields hold, and how they turn into a start and a length.

import { DEFAULT_DURATION_MIN, type DateText, type Instant, type Minutes, type Task } from "../../domain/records";
import { dateTextOf, localInstant, timeOfInstant } from "../fields/localDates";
import { rangeMinutes, type TimeRange } from "../fields/timeRange";

/** The times are "HH:MM" or empty; `endDays` counts the days from the start's day to the end's. */
export interface ScheduleDraft extends TimeRange {
  /** "YYYY-MM-DD", or empty for no date. */
  dateStr: DateText;
}

const DAY_MS = 86_400_000;

export function initialDraft(task: Task): ScheduleDraft {
  if (task.scheduledStart === undefined) return { dateStr: "", allDay: false, startTime: "", endTime: "", endDays: 0 };
  const allDay = task.allDay === true;
  const timed = !allDay;
  const dateStr = dateTextOf(task.scheduledStart);
  const end = timed && task.durationMin !== undefined ? task.scheduledStart + task.durationMin * 60_000 : undefined;
  // Calendar days between the two local dates (rounded, as a day may have 23 or 25 hours).
  const endDays = end === undefined ? 0 : Math.round(((localInstant(dateTextOf(end)) ?? 0) - (localInstant(dateStr) ?? 0)) / DAY_MS);
  return {
    dateStr,
    allDay,
    startTime: timed ? timeOfInstant(task.scheduledStart) : "",
    endTime: end !== undefined ? timeOfInstant(end) : "",
    endDays,
  };
}

/** A draft with a date but no start time is planned for the whole day. */
export function isAllDayDraft(draft: ScheduleDraft): boolean {
  return draft.allDay || draft.startTime === "";
}

/** The length the draft's times give (`rangeMinutes`); the task's own length while its times are
 * as they were opened, so that a save changes only what the user changed; without an end, the
 * task's own length. */
export function draftDuration(draft: ScheduleDraft, task: Task): Minutes {
  const opened = initialDraft(task);
  const untouched = task.durationMin !== undefined && draft.startTime === opened.startTime && draft.endTime === opened.endTime && draft.endDays === opened.endDays;
  const minutes = untouched ? null : rangeMinutes(draft);
  return minutes ?? task.durationMin ?? DEFAULT_DURATION_MIN;
}

/** The instant at which the draft starts: the day's local midnight, plus the start time unless all-day. */
export function draftStart(draft: ScheduleDraft): Instant {
  const start = localInstant(draft.dateStr, isAllDayDraft(draft) ? undefined : draft.startTime);
  if (start === null) throw new Error(`日付または時刻が正しくありません: ${draft.dateStr} ${draft.startTime}`);
  return start;
}
