// The board: the live task list split into the groups every planner view reads.

import type { Instant, Task } from "./records";
import { compareInboxOrder, isOverdue, isTimeBlock } from "./taskRules";

export interface Board {
  /** Open, unscheduled ordinary tasks in inbox order. */
  inbox: Task[];
  /** Scheduled ordinary tasks that are not open and overdue. */
  scheduled: Task[];
  /** Open ordinary tasks whose planned end has passed. */
  overdue: Task[];
  /** Scheduled time-block occurrences. */
  blocks: Task[];
  /** The whole source list. */
  all: readonly Task[];
}

export const EMPTY_BOARD: Board = Object.freeze({ inbox: [], scheduled: [], overdue: [], blocks: [], all: [] });

export function deriveBoard(tasks: readonly Task[], now: Instant): Board {
  const board: Board = { inbox: [], scheduled: [], overdue: [], blocks: [], all: tasks };
  for (const task of tasks) {
    if (isTimeBlock(task)) {
      if (task.scheduledStart !== undefined) board.blocks.push(task);
    } else if (task.scheduledStart === undefined) {
      if (task.status === "open") board.inbox.push(task);
    } else if (isOverdue(task, now)) {
      board.overdue.push(task);
    } else {
      board.scheduled.push(task);
    }
  }
  board.inbox.sort(compareInboxOrder);
  return board;
}

const DAY_MS = 86_400_000;
/** `tasks.list` covers 90 days back; a week shown further back than 83 days needs the window. */
export const LIVE_LIST_REACH_MS = (90 - 7) * DAY_MS;

export interface TaskWindowRange {
  from: Instant;
  to: Instant;
}

/** The three whole months around the visible date when it lies beyond the live list's reach, else null. */
export function taskWindowRange(visibleDate: Instant | undefined, now: Instant): TaskWindowRange | null {
  if (visibleDate === undefined || !(visibleDate < now - LIVE_LIST_REACH_MS)) return null;
  const visible = new Date(visibleDate);
  const year = visible.getFullYear();
  const month = visible.getMonth();
  return { from: new Date(year, month - 1, 1).getTime(), to: new Date(year, month + 2, 1).getTime() };
}

/** The live list, then the window's records that it does not hold (the live version wins). */
export function boardSourceList<T extends { _id: string }>(live: readonly T[], windowRecords: readonly T[] | undefined): readonly T[] {
  if (!windowRecords || windowRecords.length === 0) return live;
  const liveIds = new Set(live.map((record) => record._id));
  return [...live, ...windowRecords.filter((record) => !liveIds.has(record._id))];
}
