// The reminders the task scheduler may post: a pure list from the tasks, the Google events and the
// settings, sorted by the moment each is due.

import type { Id, Instant, Minutes, TaskStatus } from "../domain/records";
import type { TaskReminderSettings } from "../prefs";

export interface ReminderCandidate {
  /** Identity used to fire each reminder once; it holds the start or end, never the fire time. */
  key: string;
  fireAt: Instant;
  title: string;
  body: string;
}

export interface ReminderTask {
  _id: Id;
  title: string;
  kind?: string;
  status: TaskStatus;
  scheduledStart?: Instant;
  durationMin?: Minutes;
}

export interface ReminderEvent {
  eventId: string;
  title: string;
  start: Instant;
  calendarName?: string;
}

/** The local time of day of an instant, as the user reads times. */
export type TimeFormatter = (instant: Instant) => string;

const MINUTE_MS = 60_000;

export function reminderCandidates(
  tasks: readonly ReminderTask[],
  events: readonly ReminderEvent[],
  settings: TaskReminderSettings,
  formatTime: TimeFormatter,
): ReminderCandidate[] {
  const lead = Math.max(0, settings.startBeforeMin) * MINUTE_MS;
  const found: ReminderCandidate[] = [];
  for (const task of tasks) {
    const start = task.scheduledStart;
    if (task.status !== "open" || start === undefined) continue;
    const isBlock = task.kind === "block";
    if (settings.startEnabled && (!isBlock || settings.includeBlocks)) {
      found.push({
        key: `task:${task._id}:start:${start}`,
        fireAt: start - lead,
        title: `もうすぐ: ${task.title}`,
        body: `${formatTime(start)}開始`,
      });
    }
    if (settings.endEnabled && !isBlock && task.durationMin !== undefined && task.durationMin > 0) {
      const end = start + task.durationMin * MINUTE_MS;
      found.push({ key: `task:${task._id}:end:${end}`, fireAt: end, title: `終了時刻: ${task.title}`, body: `${formatTime(end)} · 未完了` });
    }
  }
  if (settings.gcalEnabled && settings.startEnabled) {
    for (const event of events) {
      const calendar = event.calendarName ? ` · ${event.calendarName}` : "";
      found.push({
        key: `gcal:${event.eventId}:start:${event.start}`,
        fireAt: event.start - lead,
        title: `もうすぐ: ${event.title}`,
        body: `${formatTime(event.start)}開始${calendar}`,
      });
    }
  }
  // Array.prototype.sort is stable: ties keep the order above.
  return found.sort((a, b) => a.fireAt - b.fireAt);
}
