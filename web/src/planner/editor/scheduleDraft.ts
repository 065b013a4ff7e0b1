// The day and time the editor's fields hold, and how they turn into a start and a length.

import { DEFAULT_DURATION_MIN, type DateText, type Instant, type Minutes, type Task, type TimeOfDay } from "../../domain/records";
import { dateTextOf, localInstant, minutesOfTime, timeOfInstant } from "../fields/localDates";

export interface ScheduleDraft {
  /** "YYYY-MM-DD", or empty for no date. */
  dateStr: DateText;
  allDay: boolean;
  /** "HH:MM", or empty. */
  startTime: TimeOfDay;
  endTime: TimeOfDay;
}

export function initialDraft(task: Task): ScheduleDraft {
  if (task.scheduledStart === undefined) return { dateStr: "", allDay: false, startTime: "", endTime: "" };
  const allDay = task.allDay === true;
  const timed = !allDay;
  return {
    dateStr: dateTextOf(task.scheduledStart),
    allDay,
    startTime: timed ? timeOfInstant(task.scheduledStart) : "",
    endTime: timed && task.durationMin !== undefined ? timeOfInstant(task.scheduledStart + task.durationMin * 60_000) : "",
  };
}

/** A draft with a date but no start time is planned for the whole day. */
export function isAllDayDraft(draft: ScheduleDraft): boolean {
  return draft.allDay || draft.startTime === "";
}

/** End minus start; a end at or before the start runs past midnight. Without an end, the task's own length. */
export function draftDuration(draft: ScheduleDraft, task: Pick<Task, "durationMin">): Minutes {
  const start = minutesOfTime(draft.startTime);
  const end = minutesOfTime(draft.endTime);
  if (start === null || end === null) return task.durationMin ?? DEFAULT_DURATION_MIN;
  const minutes = end - start;
  return minutes <= 0 ? minutes + 1440 : minutes;
}

/** The instant at which the draft starts: the day's local midnight, plus the start time unless all-day. */
export function draftStart(draft: ScheduleDraft): Instant {
  const start = localInstant(draft.dateStr, isAllDayDraft(draft) ? undefined : draft.startTime);
  if (start === null) throw new Error(`日付または時刻が正しくありません: ${draft.dateStr} ${draft.startTime}`);
  return start;
}
