// What the inbox's rows and the overdue rows share: the drag of a task onto the calendar and the done box.

import type { DragEvent, PointerEvent as ReactPointerEvent } from "react";
import { DEFAULT_DURATION_MIN, type Task } from "../../domain/records";
import { encodeTaskDragPayload, TASK_DRAG_TYPE } from "../week/layout";

/** Starts a native drag of a task; a press on a control inside the row never drags the row. */
export function startTaskDrag(event: DragEvent<HTMLElement>, task: Task, pressedControl: boolean): boolean {
  if (pressedControl) {
    event.preventDefault();
    return false;
  }
  const rect = event.currentTarget.getBoundingClientRect();
  const payload = { id: task._id, durationMin: task.durationMin ?? DEFAULT_DURATION_MIN, grabOffsetY: event.clientY - rect.top };
  event.dataTransfer.setData(TASK_DRAG_TYPE, encodeTaskDragPayload(payload));
  event.dataTransfer.effectAllowed = "move";
  return true;
}

export function pressedOnControl(event: ReactPointerEvent): boolean {
  return event.target instanceof Element && event.target.closest("[data-no-drag], input, button") !== null;
}

export function DoneBox({ onDone }: { onDone: (() => void) | undefined }) {
  return (
    <input
      type="checkbox"
      className="inbox-entry__done"
      title="完了にする"
      aria-label="完了にする"
      checked={false}
      disabled={!onDone}
      onClick={(event) => event.stopPropagation()}
      onChange={() => onDone?.()}
    />
  );
}
