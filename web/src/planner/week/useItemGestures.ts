// Pointer tracking for moving and resizing items on the timed grid, clicks on empty slots, and
// native drops of inbox and all-day entries onto a time.

import { useCallback, useRef, type DragEvent, type MouseEvent, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { DEFAULT_DURATION_MIN, type Task } from "../../domain/records";
import { isTimeBlock } from "../../domain/taskRules";
import {
  TASK_DRAG_TYPE,
  clickSlotStart,
  columnAt,
  dayIndexOf,
  dayStart,
  dropDuration,
  dropStart,
  hasMoved,
  isTimedTask,
  minuteOfDay,
  movePreview,
  moveRelease,
  parseTaskDragPayload,
  resizePreview,
  resizeStart,
  type DayRange,
  type DragPreview,
  type DropZone,
  type GridConfig,
} from "./layout";
import type { ResizeEdge } from "./TimedItem";
import type { WeekGridCallbacks } from "./weekGridContract";

export interface GestureInput {
  daysArea: RefObject<HTMLDivElement | null>;
  range: DayRange;
  columnWidth: number;
  cfg: GridConfig;
  callbacks: WeekGridCallbacks;
  setPreview(preview: DragPreview | null): void;
  setAllDayDropOver(index: number | null): void;
}

/** The drop zone marked on the element under a point. */
export function dropZoneAt(x: number, y: number): DropZone {
  const element = document.elementFromPoint(x, y);
  const marked = element?.closest<HTMLElement>("[data-drop-zone]");
  if (marked?.dataset.dropZone === "inbox") return { kind: "inbox" };
  if (marked?.dataset.dropZone === "allday") return { kind: "allday", dayIndex: Number(marked.dataset.dayIndex) };
  return element?.closest(".week-grid__days") ? { kind: "grid" } : { kind: "outside" };
}

/** Listeners on the window from press to release, with the body's cursor and selection style. */
function track(bodyClass: string, onMove: (event: PointerEvent) => void, onUp: (event: PointerEvent) => void): void {
  document.body.classList.add(bodyClass);
  const up = (event: PointerEvent) => {
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", up);
    document.body.classList.remove(bodyClass);
    onUp(event);
  };
  window.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", up);
}

export function useItemGestures(input: GestureInput) {
  // The gestures read the latest range, width and callbacks, not those of their press.
  const latest = useRef(input);
  latest.current = input;

  const pointerIn = (event: { clientX: number; clientY: number }) => {
    const { daysArea, range, columnWidth } = latest.current;
    const rect = daysArea.current?.getBoundingClientRect();
    if (!rect) return null;
    return { column: columnAt(event.clientX, rect.left, columnWidth, range.count), y: event.clientY - rect.top };
  };

  const createAtSlot = (column: number, y: number) => {
    const { range, cfg, callbacks } = latest.current;
    callbacks.onCreateAt?.(clickSlotStart(dayStart(range, column), y, cfg), DEFAULT_DURATION_MIN);
  };

  const startMove = useCallback((event: ReactPointerEvent, task: Task) => {
    const { range, cfg, callbacks, setPreview, setAllDayDropOver } = latest.current;
    if (event.button !== 0 || !callbacks.onSchedule || !isTimedTask(task)) return;
    const press = pointerIn(event);
    if (!press) return;
    event.preventDefault();
    const block = isTimeBlock(task);
    const origin = { x: event.clientX, y: event.clientY };
    const start = { id: task._id, duration: task.durationMin, startMinute: minuteOfDay(task.scheduledStart), startDayIndex: dayIndexOf(range, task.scheduledStart), pressColumn: press.column };
    let moved = false;
    let preview: DragPreview | null = null;
    let inboxHint = false;
    let dropOver: number | null = null;

    track(
      "is-grabbing",
      (move) => {
        moved ||= hasMoved(move.clientX - origin.x, move.clientY - origin.y);
        if (!moved) return;
        const at = pointerIn(move);
        if (!at) return;
        preview = movePreview(start, at.column, move.clientY - origin.y, latest.current.range, cfg);
        setPreview(preview);
        if (block) return;
        const zone = dropZoneAt(move.clientX, move.clientY);
        const overInbox = zone.kind === "inbox";
        if (overInbox !== inboxHint) {
          inboxHint = overInbox;
          latest.current.callbacks.onInboxDropHint?.(overInbox);
        }
        const over = zone.kind === "allday" && latest.current.callbacks.onScheduleAllDay ? zone.dayIndex : null;
        if (over !== dropOver) {
          dropOver = over;
          setAllDayDropOver(over);
        }
      },
      (up) => {
        const current = latest.current.callbacks;
        if (inboxHint) current.onInboxDropHint?.(false);
        if (dropOver !== null) setAllDayDropOver(null);
        setPreview(null);
        const release = moveRelease({ isBlock: block }, moved, dropZoneAt(up.clientX, up.clientY), current.onScheduleAllDay !== undefined);
        if (release.kind === "open") current.onOpenTask?.(task);
        else if (release.kind === "create") {
          const at = pointerIn(up);
          if (at) createAtSlot(at.column, at.y);
        } else if (release.kind === "unschedule") current.onUnschedule?.(task._id);
        else if (release.kind === "allDay") current.onScheduleAllDay?.(task._id, dayStart(latest.current.range, release.dayIndex));
        else if (release.kind === "schedule" && preview) current.onSchedule?.(task._id, preview.start, preview.duration);
      },
    );
  }, []);

  const startResize = useCallback((event: ReactPointerEvent, task: Task, edge: ResizeEdge) => {
    const { range, cfg, callbacks, setPreview } = latest.current;
    if (event.button !== 0 || !callbacks.onSchedule || !isTimedTask(task)) return;
    event.preventDefault();
    event.stopPropagation();
    const resize = resizeStart(task._id, edge, task.scheduledStart, task.durationMin, range, dayIndexOf(range, task.scheduledStart));
    let preview: DragPreview | null = null;
    track(
      "is-row-resizing",
      (move) => {
        const at = pointerIn(move);
        if (!at) return;
        preview = resizePreview(resize, at.column, at.y, cfg);
        setPreview(preview);
      },
      () => {
        setPreview(null);
        if (preview) latest.current.callbacks.onSchedule?.(task._id, preview.start, preview.duration);
      },
    );
  }, []);

  const onSlotClick = useCallback((event: MouseEvent, dayIndex: number) => {
    if (event.target !== event.currentTarget) return;
    const at = pointerIn(event);
    if (at) createAtSlot(dayIndex, at.y);
  }, []);

  const onGridDragOver = useCallback((event: DragEvent) => {
    if (!latest.current.callbacks.onSchedule) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
  }, []);

  const onGridDrop = useCallback((event: DragEvent) => {
    const { range, cfg, callbacks } = latest.current;
    if (!callbacks.onSchedule) return;
    event.preventDefault();
    const payload = parseTaskDragPayload(event.dataTransfer.getData(TASK_DRAG_TYPE));
    const at = pointerIn(event);
    if (!payload || !at) return;
    callbacks.onSchedule(payload.id, dropStart(dayStart(range, at.column), at.y, payload.grabOffsetY, cfg), dropDuration(payload));
  }, []);

  return { startMove, startResize, onSlotClick, onGridDragOver, onGridDrop };
}
