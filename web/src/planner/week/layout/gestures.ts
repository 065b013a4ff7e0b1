// The arithmetic of the pointer gestures on the grid and of the page's scheduling rules.

import { DEFAULT_DURATION_MIN, type Id, type Instant, type Minutes, type Task } from "../../../domain/records";
import { isTimeBlock } from "../../../domain/taskRules";
import { MINUTES_PER_DAY, dayStart, type DayRange, type GridConfig } from "./geometry";
import type { DragPreview } from "./overlap";

/** A press becomes a drag once the pointer has gone further than this on either axis. */
export const DRAG_THRESHOLD_PX = 2;

export function hasMoved(dx: number, dy: number): boolean {
  return Math.abs(dx) > DRAG_THRESHOLD_PX || Math.abs(dy) > DRAG_THRESHOLD_PX;
}

/** Minutes after the day's midnight that a vertical position in the timed grid stands for. */
export function minuteAtY(y: number, cfg: GridConfig): number {
  return (y / cfg.pixelsPerHour) * 60 + cfg.dayStartHour * 60;
}

export function snapNearest(minutes: number, cfg: GridConfig): number {
  return Math.round(minutes / cfg.slotMinutes) * cfg.slotMinutes;
}

/** First and last slot starts of a day. */
function slotBounds(cfg: GridConfig): { first: number; last: number } {
  return { first: cfg.dayStartHour * 60, last: cfg.dayEndHour * 60 - cfg.slotMinutes };
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function columnAt(pointerX: number, gridLeft: number, columnWidth: number, count: number): number {
  return clamp(Math.floor((pointerX - gridLeft) / columnWidth), 0, count - 1);
}

/** What a move remembers at the press. */
export interface MoveStart {
  id: Id;
  duration: Minutes;
  startMinute: number;
  startDayIndex: number;
  pressColumn: number;
}

/** The preview for a move: whole slots, within the day's slots, the duration kept. */
export function movePreview(move: MoveStart, column: number, dy: number, range: DayRange, cfg: GridConfig): DragPreview {
  const day = clamp(move.startDayIndex + column - move.pressColumn, 0, range.count - 1);
  const { first, last } = slotBounds(cfg);
  const minute = clamp(snapNearest(move.startMinute + (dy / cfg.pixelsPerHour) * 60, cfg), first, last);
  return { id: move.id, start: dayStart(range, day) + minute * 60_000, duration: move.duration };
}

/** What a resize remembers at the press: the start's minute O and the end E, both from the start day's midnight. */
export interface ResizeStart {
  id: Id;
  edge: "top" | "bottom";
  startMinute: number;
  endMinute: number;
  startMidnight: Instant;
  startDayIndex: number;
}

export function resizeStart(
  id: Id,
  edge: "top" | "bottom",
  start: Instant,
  duration: Minutes,
  range: DayRange,
  dayIndexOfStart: number,
): ResizeStart {
  const startMidnight = dayStart(range, dayIndexOfStart);
  const startMinute = (start - startMidnight) / 60_000;
  return { id, edge, startMinute, endMinute: startMinute + duration, startMidnight, startDayIndex: dayIndexOfStart };
}

/** The preview for a resize: the moved edge stays at least one slot past the other one. */
export function resizePreview(resize: ResizeStart, column: number, y: number, cfg: GridConfig): DragPreview {
  const pointer = (column - resize.startDayIndex) * MINUTES_PER_DAY + snapNearest(minuteAtY(y, cfg), cfg);
  const { startMinute: O, endMinute: E } = resize;
  if (resize.edge === "bottom") {
    const end = Math.max(O + cfg.slotMinutes, pointer);
    return { id: resize.id, start: resize.startMidnight + O * 60_000, duration: end - O };
  }
  const start = Math.max(cfg.dayStartHour * 60, Math.min(E - cfg.slotMinutes, pointer));
  return { id: resize.id, start: resize.startMidnight + start * 60_000, duration: E - start };
}

/** A native drop: the entry's grabbed top edge decides the time, rounded to the nearest slot, not clamped. */
export function dropStart(dayMidnight: Instant, dropY: number, grabOffsetY: number, cfg: GridConfig): Instant {
  return dayMidnight + snapNearest(minuteAtY(dropY - grabOffsetY, cfg), cfg) * 60_000;
}

/** A click on an empty slot creates at the slot it falls in. */
export function clickSlotStart(dayMidnight: Instant, y: number, cfg: GridConfig): Instant {
  const { first, last } = slotBounds(cfg);
  const minute = clamp(Math.floor(minuteAtY(y, cfg) / cfg.slotMinutes) * cfg.slotMinutes, first, last);
  return dayMidnight + minute * 60_000;
}

export interface TaskDragPayload {
  id: Id;
  durationMin?: Minutes;
  grabOffsetY: number;
}

export const TASK_DRAG_TYPE = "text/plain";

export function encodeTaskDragPayload(payload: TaskDragPayload): string {
  return JSON.stringify(payload);
}

/** The payload of a native drag, or null when the text is not one. */
export function parseTaskDragPayload(text: string | null | undefined): TaskDragPayload | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const { id, durationMin, grabOffsetY } = value as Record<string, unknown>;
  if (typeof id !== "string" || id === "") return null;
  const payload: TaskDragPayload = { id, grabOffsetY: typeof grabOffsetY === "number" && Number.isFinite(grabOffsetY) ? grabOffsetY : 0 };
  if (typeof durationMin === "number" && durationMin > 0 && Number.isFinite(durationMin)) payload.durationMin = durationMin;
  return payload;
}

export function dropDuration(payload: TaskDragPayload): Minutes {
  return payload.durationMin ?? DEFAULT_DURATION_MIN;
}

/** Where a move was released. */
export type DropZone = { kind: "inbox" } | { kind: "allday"; dayIndex: number } | { kind: "grid" } | { kind: "outside" };

export type MoveRelease =
  | { kind: "open" }
  | { kind: "create" }
  | { kind: "unschedule" }
  | { kind: "allDay"; dayIndex: number }
  | { kind: "schedule" }
  | { kind: "none" };

/** What the release of a move asks for; an unmoved press opens a task and creates at a block's slot. */
export function moveRelease(item: { isBlock: boolean }, moved: boolean, zone: DropZone, canScheduleAllDay: boolean): MoveRelease {
  if (!moved) return { kind: item.isBlock ? "create" : "open" };
  if (zone.kind === "inbox") return { kind: "unschedule" };
  if (item.isBlock) return zone.kind === "grid" ? { kind: "schedule" } : { kind: "none" };
  if (zone.kind === "allday" && canScheduleAllDay) return { kind: "allDay", dayIndex: zone.dayIndex };
  return { kind: "schedule" };
}

/** Why a task may not go back to the inbox, or null when it may. */
export function inboxReturnBlockReason(task: Task): string | null {
  if (isTimeBlock(task)) return "タイムブロックは時間を塞ぐための予定なので、日時が必須です";
  if (task.status === "carried") return "持ち越したタスクは、取り組んだ記録としてその時間に残ります";
  if (task.recurringTaskId !== undefined) return "繰り返しを「なし」にすると戻せます";
  return null;
}

function isOccurrence(task: Task): boolean {
  return task.recurringTaskId !== undefined && task.scheduledStart !== undefined;
}

/** A changed recurring occurrence asks which occurrences to change before it is scheduled. */
export function scheduleNeedsScope(task: Task, start: Instant, duration: Minutes): boolean {
  return isOccurrence(task) && (start !== task.scheduledStart || duration !== task.durationMin || task.allDay === true);
}

export function allDayNeedsScope(task: Task, day: Instant): boolean {
  return isOccurrence(task) && (day !== task.scheduledStart || task.allDay !== true);
}
