// The local changes a start or a stop makes to the `workSpans.list` and `tasks.list` answers before
// the backend answers, following the backend's own rules: only an open task that is not a time
// block starts, and an inbox or all-day task is planned at the start's minute for its length.

import type { OptimisticUpdate } from "../backend/optimistic";
import type { JsonValue } from "../backend/protocol";
import { DEFAULT_DURATION_MIN, type Id, type Instant, type Task, type WorkSpan } from "./records";
import { isTimeBlock } from "./taskRules";
import { runningSpan, startSpan, stopSpan } from "./workSpans";

export type StartArgs = { taskId: Id };
export type StopArgs = { taskId?: Id };

const MINUTE_MS = 60_000;
export const SPANS_QUERY = "workSpans.list";
const TASKS_QUERY = "tasks.list";

export function startsWork(task: Task | undefined): task is Task {
  return task !== undefined && task.status === "open" && !isTimeBlock(task);
}

/** The task list after `taskId` starts at `now`: a task without a time gets the start's minute. */
export function applyStartToTasks(tasks: readonly Task[], taskId: Id, now: Instant): readonly Task[] {
  const task = tasks.find((candidate) => candidate._id === taskId);
  if (!startsWork(task) || (task.scheduledStart !== undefined && task.allDay !== true)) return tasks;
  const { allDay: _allDay, ...rest } = task;
  const planned: Task = {
    ...rest,
    scheduledStart: Math.floor(now / MINUTE_MS) * MINUTE_MS,
    durationMin: task.durationMin ?? DEFAULT_DURATION_MIN,
    updatedAt: now,
  };
  return tasks.map((candidate) => (candidate._id === taskId ? planned : candidate));
}

/** The spans after a stop: with a task named, only while that task runs. */
export function applyStop(spans: readonly WorkSpan[], taskId: Id | undefined, now: Instant): readonly WorkSpan[] {
  const running = runningSpan(spans);
  if (!running || (taskId !== undefined && running.taskId !== taskId)) return spans;
  return stopSpan(spans, now);
}

function read<T>(store: Parameters<OptimisticUpdate>[0], name: string): readonly T[] | undefined {
  const answer = store.getQuery(name, {}) as unknown;
  return Array.isArray(answer) ? (answer as T[]) : undefined;
}

/** The layer of one start; `now` is read once per call, so every re-application gives the same records. */
export function startLayer(now: Instant, localId: Id): OptimisticUpdate<StartArgs> {
  return (store, { taskId }) => {
    const tasks = read<Task>(store, TASKS_QUERY);
    if (tasks && !startsWork(tasks.find((task) => task._id === taskId))) return;
    if (tasks) store.setQuery(TASKS_QUERY, {}, applyStartToTasks(tasks, taskId, now) as unknown as JsonValue);
    const spans = read<WorkSpan>(store, SPANS_QUERY);
    if (spans) store.setQuery(SPANS_QUERY, {}, startSpan(spans, taskId, now, localId) as unknown as JsonValue);
  };
}

export function stopLayer(now: Instant): OptimisticUpdate<StopArgs> {
  return (store, { taskId }) => {
    const spans = read<WorkSpan>(store, SPANS_QUERY);
    if (!spans) return;
    const next = applyStop(spans, taskId, now);
    if (next !== spans) store.setQuery(SPANS_QUERY, {}, next as unknown as JsonValue);
  };
}
