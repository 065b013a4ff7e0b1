// The reminders the task scheduler may post: a pure list from the tasks, the Google events, the
// running work and the settings, sorted by the moment each is due.

import type { Id, Instant, Minutes, TaskStatus } from "../domain/records";
import type { TaskReminderSettings } from "../prefs";
import { runningText } from "../planner/workTimer/runningText";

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

/** The user's running span of work. */
export interface RunningWork {
  spanId: Id;
  taskId: Id;
  startedAt: Instant;
}

/** The local time of day of an instant, as the user reads times. */
export type TimeFormatter = (instant: Instant) => string;

const MINUTE_MS = 60_000;

export function reminderCandidates(
  tasks: readonly ReminderTask[],
  events: readonly ReminderEvent[],
  settings: TaskReminderSettings,
  formatTime: TimeFormatter,
  running?: RunningWork,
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
  const overrun = settings.overrunEnabled && running ? overrunCandidate(tasks, running, formatTime) : null;
  if (overrun) found.push(overrun);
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

/** The running task's planned length passed; the key holds the length, so a changed length reminds anew. */
function overrunCandidate(tasks: readonly ReminderTask[], running: RunningWork, formatTime: TimeFormatter): ReminderCandidate | null {
  const task = tasks.find((candidate) => candidate._id === running.taskId);
  const planned = task?.durationMin;
  if (!task || task.status !== "open" || task.kind === "block" || planned === undefined || planned <= 0) return null;
  return {
    key: `work:${running.spanId}:overrun:${planned}`,
    fireAt: running.startedAt + planned * MINUTE_MS,
    title: `予定の長さを超過: ${task.title}`,
    body: `${runningText(planned)}の予定 · ${formatTime(running.startedAt)}開始から実行中`,
  };
}
