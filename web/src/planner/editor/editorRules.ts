// When the editor may save, when it offers a carry-over and when it shows the done checkbox.

import type { RecurringRule, Task } from "../../domain/records";
import { isTimeBlock } from "../../domain/taskRules";
import { isBlank } from "../../domain/trimText";
import { isRecurrenceValid, type RecurrenceState } from "../recurrence/recurrenceRules";
import { DURATION_LIMIT_MIN } from "../../domain/textLimits";
import { draftDuration, isAllDayDraft, type ScheduleDraft } from "./scheduleDraft";

export type EditorMode = "edit" | "continuation";

export interface SaveReadiness {
  title: string;
  draft: ScheduleDraft;
  recurrence: RecurrenceState;
  /** The task's rule: undefined while it loads, null when it no longer exists. */
  rule: RecurringRule | null | undefined;
  notesLoaded: boolean;
}

export function canSave(task: Task, state: SaveReadiness): boolean {
  return (
    !isBlank(state.title) &&
    (state.draft.dateStr === "" || isAllDayDraft(state.draft) || draftDuration(state.draft, task) <= DURATION_LIMIT_MIN) &&
    isRecurrenceValid(state.recurrence, state.draft.dateStr !== "") &&
    (task.recurringTaskId === undefined || state.rule !== undefined) &&
    state.notesLoaded
  );
}

export function offersCarryOver(task: Task, mode: EditorMode): boolean {
  return mode !== "continuation" && task.scheduledStart !== undefined && task.status === "open" && !isTimeBlock(task) && task.continuedToTaskId === undefined;
}

export function showsDoneCheckbox(task: Task, mode: EditorMode): boolean {
  return mode !== "continuation" && !isTimeBlock(task) && task.status !== "carried";
}
