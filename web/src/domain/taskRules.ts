// Rules about single tasks that several views share. Pure functions of the records.

import { formatInstantTime } from "../prefs/format";
import { addLocalDays } from "./localDays";
import type { TimeFormat } from "../prefs/store";
import type { Id, Instant, Task, TaskStatus } from "./records";

export type TasksById = ReadonlyMap<Id, Task>;

export function isTimeBlock(task: Task): boolean {
  return task.kind === "block";
}

export function tasksById(tasks: readonly Task[]): Map<Id, Task> {
  return new Map(tasks.map((task) => [task._id, task]));
}


/** An open task whose planned end has passed; a timed task without a length never is. */
export function isOverdue(task: Task, now: Instant): boolean {
  if (task.status !== "open" || task.scheduledStart === undefined) return false;
  if (task.allDay) return addLocalDays(task.scheduledStart, 1) < now;
  if (task.durationMin === undefined) return false;
  return task.scheduledStart + task.durationMin * 60_000 < now;
}

/** Stable: by `inboxOrder` (missing ones last), then by `createdAt`. */
export function compareInboxOrder(a: Task, b: Task): number {
  const orderA = a.inboxOrder ?? Number.POSITIVE_INFINITY;
  const orderB = b.inboxOrder ?? Number.POSITIVE_INFINITY;
  if (orderA !== orderB) return orderA < orderB ? -1 : 1;
  return a.createdAt - b.createdAt;
}

export function sortByInboxOrder(tasks: readonly Task[]): Task[] {
  return [...tasks].sort(compareInboxOrder);
}

/** The last task of a carry-over chain that is in `byId`; a loop ends at its last new task. */
export function chainEnd(task: Task, byId: TasksById): Task {
  const visited = new Set<Id>([task._id]);
  let current = task;
  while (current.continuedToTaskId !== undefined) {
    const next = byId.get(current.continuedToTaskId);
    if (!next || visited.has(next._id)) break;
    visited.add(next._id);
    current = next;
  }
  return current;
}

/** A carried task reads as done once the last task of its chain is done. */
export function displayedStatus(task: Task, byId: TasksById): TaskStatus {
  if (task.status !== "carried") return task.status;
  const end = chainEnd(task, byId);
  return end !== task && end.status === "done" ? "done" : "carried";
}

/** The tooltip of a carried task's mark, by whether its chain reads done. */
export function carriedMarkTooltip(displayedDone: boolean): string {
  return displayedDone ? "持ち越し先の続きが完了しました" : "持ち越し中（この時間に取り組み、続きを別の日時に作りました）";
}

/** "6/12 9:05", "6/12終日", "未割り当て" for an unscheduled task, empty without a task. */
export function scheduleLabel(task: Task | null | undefined, format: TimeFormat): string {
  if (!task) return "";
  if (task.scheduledStart === undefined) return "未割り当て";
  const date = new Date(task.scheduledStart);
  const day = `${date.getMonth() + 1}/${date.getDate()}`;
  return task.allDay ? `${day}終日` : `${day} ${formatInstantTime(task.scheduledStart, format)}`;
}
