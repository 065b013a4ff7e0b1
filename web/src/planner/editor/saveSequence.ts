// What saving the editor sends, as an ordered list of backend calls worked out from the task as
// opened, the form and the recurrence section; and the runner that sends them one after another.

import type { Id, RecurringRule, Task } from "../../domain/records";
import type { UpdateTaskArgs } from "../../domainReact/taskOperations";
import type { ScheduleArgs } from "../../domain/taskOptimistic";
import { trimText } from "../../domain/trimText";
import { dateTextOf } from "../fields/localDates";
import { ruleFields, type RecurrenceState, type RuleFields } from "../recurrence/recurrenceRules";
import { inboxReturnBlockReason } from "../week/layout";
import { draftDuration, draftStart, isAllDayDraft, type ScheduleDraft } from "./scheduleDraft";

export interface EditorFields {
  title: string;
  notes: string;
  categoryId: Id | undefined;
}

export type RuleUpdateArgs = RuleFields & {
  id: Id;
  title: string;
  notes?: string;
  categoryId?: Id;
  durationMin: number;
  allDay?: true;
  timeOfDay: string;
  startDate: number;
};

export type BackendCall =
  | { name: "tasks.update"; args: UpdateTaskArgs }
  | { name: "tasks.setSchedule"; args: ScheduleArgs }
  | { name: "tasks.markDone" | "tasks.reopen" | "tasks.createContinuation" | "tasks.remove"; args: { id: Id } }
  | { name: "recurring.stopForTask"; args: { taskId: Id } }
  | { name: "recurring.createFromTask"; args: RuleFields & { taskId: Id } }
  | { name: "recurring.update"; args: RuleUpdateArgs };

export type SavePlan = { kind: "blocked"; reason: string } | { kind: "calls"; calls: BackendCall[] };

/** Title, notes and category: the trimmed notes are left out when blank, an absent category clears it. */
export function updateCall(task: Task, fields: EditorFields): BackendCall {
  const args: UpdateTaskArgs = { id: task._id, title: trimText(fields.title) };
  const notes = trimText(fields.notes);
  if (notes !== "") args.notes = notes;
  if (fields.categoryId !== undefined) args.categoryId = fields.categoryId;
  return { name: "tasks.update", args };
}

/** Why a draft without a date may not send the task back to the inbox, or null when it may. */
export function inboxReturnBlock(task: Task, draft: ScheduleDraft, recurrence: RecurrenceState): string | null {
  if (draft.dateStr !== "" || task.scheduledStart === undefined) return null;
  if (recurrence.frequency === "none") {
    const { recurringTaskId: _rule, ...notRecurring } = task;
    return inboxReturnBlockReason(notRecurring);
  }
  return inboxReturnBlockReason(task);
}

function scheduleCall(task: Task, draft: ScheduleDraft): BackendCall | null {
  if (draft.dateStr === "") return task.scheduledStart !== undefined ? { name: "tasks.setSchedule", args: { id: task._id } } : null;
  const scheduledStart = draftStart(draft);
  if (isAllDayDraft(draft)) {
    if (scheduledStart === task.scheduledStart && task.allDay === true) return null;
    return { name: "tasks.setSchedule", args: { id: task._id, scheduledStart, allDay: true } };
  }
  const durationMin = draftDuration(draft, task);
  if (scheduledStart === task.scheduledStart && durationMin === task.durationMin && task.allDay !== true) return null;
  return { name: "tasks.setSchedule", args: { id: task._id, scheduledStart, durationMin } };
}

function ruleUpdateCall(task: Task, fields: EditorFields, draft: ScheduleDraft, recurrence: RecurrenceState & { frequency: RuleFields["freq"] }, rule: RecurringRule): BackendCall {
  const update = updateCall(task, fields).args as UpdateTaskArgs;
  const anchor = recurrence.frequency === "monthly" ? draft.dateStr : dateTextOf(rule.startDate);
  const timeless = isAllDayDraft(draft);
  const args: RuleUpdateArgs = {
    id: rule._id,
    title: update.title,
    ...(update.notes !== undefined ? { notes: update.notes } : {}),
    ...(update.categoryId !== undefined ? { categoryId: update.categoryId } : {}),
    durationMin: timeless ? 0 : draftDuration(draft, task),
    ...(timeless ? { allDay: true as const } : {}),
    timeOfDay: timeless ? "00:00" : draft.startTime,
    startDate: draftStart({ ...draft, dateStr: anchor }),
    ...ruleFields(recurrence),
  };
  return { name: "recurring.update", args };
}

/**
 * The calls that save `draft` for `task` (as the editor opened it), in order: the texts, stopping the
 * rule before an unschedule, the time, then the rule. `rule` is the task's loaded rule, if it repeats.
 */
export function planSave(task: Task, fields: EditorFields, draft: ScheduleDraft, recurrence: RecurrenceState, rule: RecurringRule | null | undefined): SavePlan {
  const reason = inboxReturnBlock(task, draft, recurrence);
  if (reason) return { kind: "blocked", reason };
  const calls: BackendCall[] = [updateCall(task, fields)];
  const recurring = task.recurringTaskId !== undefined;
  const noDate = draft.dateStr === "";
  const stopFirst = noDate && recurring && recurrence.frequency === "none";
  if (stopFirst) calls.push({ name: "recurring.stopForTask", args: { taskId: task._id } });
  const schedule = scheduleCall(task, draft);
  if (schedule) calls.push(schedule);
  if (recurrence.frequency === "none" || noDate) {
    if (recurring && !stopFirst) calls.push({ name: "recurring.stopForTask", args: { taskId: task._id } });
  } else {
    const repeating = { ...recurrence, frequency: recurrence.frequency };
    if (!recurring) calls.push({ name: "recurring.createFromTask", args: { taskId: task._id, ...ruleFields(repeating) } });
    else if (rule) calls.push(ruleUpdateCall(task, fields, draft, repeating, rule));
    else throw new Error("繰り返しの設定を読み込めませんでした");
  }
  return { kind: "calls", calls };
}

export type RunOutcome = { ok: true; results: unknown[] } | { ok: false; message: string; done: number };

export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Sends the calls one after another; the first failure stops the rest, and what was done stays done. */
export async function runCalls(calls: readonly BackendCall[], send: (call: BackendCall) => Promise<unknown>): Promise<RunOutcome> {
  const results: unknown[] = [];
  for (const call of calls) {
    try {
      results.push(await send(call));
    } catch (error) {
      return { ok: false, message: errorMessage(error), done: results.length };
    }
  }
  return { ok: true, results };
}
