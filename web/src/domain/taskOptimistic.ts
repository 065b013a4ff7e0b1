// The local changes that the frequent gestures make to the `tasks.list` answer before the backend
// answers. Each copies the list once and replaces only the tasks it changes, so views keyed by
// task identity redraw only those; a rule that changes nothing answers the list itself.

import type { OptimisticUpdate } from "../backend/optimistic";
import type { Args, JsonValue } from "../backend/protocol";
import type { Id, Instant, Minutes, Task } from "./records";
import { chainEnd, compareInboxOrder, isTimeBlock, tasksById } from "./taskRules";

export type ScheduleArgs = {
  id: Id;
  scheduledStart?: Instant;
  durationMin?: Minutes;
  allDay?: boolean;
};

export type ReorderArgs = {
  ids: Id[];
  move?: { id: Id; categoryId?: Id };
};

function replacing(list: readonly Task[], changed: ReadonlyMap<Id, Task>): readonly Task[] {
  return changed.size === 0 ? list : list.map((task) => changed.get(task._id) ?? task);
}

function withSchedule(task: Task, args: ScheduleArgs): Task {
  const { scheduledStart: _start, durationMin: _duration, allDay: _allDay, ...rest } = task;
  if (args.scheduledStart === undefined) return rest;
  if (args.allDay === true) return { ...rest, scheduledStart: args.scheduledStart, allDay: true };
  return {
    ...rest,
    scheduledStart: args.scheduledStart,
    ...(args.durationMin !== undefined ? { durationMin: args.durationMin } : {}),
  };
}

export function applySchedule(list: readonly Task[], args: ScheduleArgs): readonly Task[] {
  const task = list.find((candidate) => candidate._id === args.id);
  return task ? replacing(list, new Map([[task._id, withSchedule(task, args)]])) : list;
}

/** Marking done changes the last task of a carried chain; reopening a lone carried task changes nothing. */
export function applyStatus(list: readonly Task[], id: Id, target: "done" | "open", now: Instant): readonly Task[] {
  const byId = tasksById(list);
  const task = byId.get(id);
  if (!task || isTimeBlock(task)) return list;
  const toChange = task.status === "carried" ? chainEnd(task, byId) : task;
  if (target === "open" && toChange === task && task.status === "carried") return list;
  const { completedAt: _completedAt, ...rest } = toChange;
  const changed: Task = { ...rest, status: target, updatedAt: now, ...(target === "done" ? { completedAt: now } : {}) };
  return replacing(list, new Map([[changed._id, changed]]));
}

function isInboxTask(task: Task): boolean {
  return task.scheduledStart === undefined && task.status === "open" && !isTimeBlock(task);
}

/** The named tasks take their places in `ids`; the other inbox tasks follow in their inbox order. */
export function applyReorder(list: readonly Task[], args: ReorderArgs): readonly Task[] {
  const positions = new Map<Id, number>(args.ids.map((id, index) => [id, index]));
  const rest = list.filter((task) => !positions.has(task._id) && isInboxTask(task)).sort(compareInboxOrder);
  rest.forEach((task, k) => positions.set(task._id, args.ids.length + k));
  const changed = new Map<Id, Task>();
  for (const task of list) {
    let next = task;
    const position = positions.get(task._id);
    if (position !== undefined && task.inboxOrder !== position) next = { ...next, inboxOrder: position };
    if (args.move && task._id === args.move.id && task.categoryId !== args.move.categoryId) {
      const { categoryId: _categoryId, ...uncategorised } = next;
      next = args.move.categoryId === undefined ? uncategorised : { ...uncategorised, categoryId: args.move.categoryId };
    }
    if (next !== task) changed.set(task._id, next);
  }
  return replacing(list, changed);
}

const LIST = "tasks.list";

/** An optimistic update that rewrites the local `tasks.list` answer, when there is one. */
export function onTaskList<A extends Args>(rule: (list: readonly Task[], args: A) => readonly Task[]): OptimisticUpdate<A> {
  return (store, args) => {
    const list = store.getQuery(LIST, {}) as unknown as readonly Task[] | undefined;
    if (!Array.isArray(list)) return;
    const next = rule(list, args);
    if (next !== list) store.setQuery(LIST, {}, next as unknown as JsonValue);
  };
}
