// How a task shows its carry-over links outside the editor.

import type { Task } from "../../../domain/records";
import { scheduleLabel, type TasksById } from "../../../domain/taskRules";
import type { TimeFormat } from "../../../prefs";

export const CONTINUED_TO_TIP = "この時間に取り組み、続きを別の日時に作りました";
export const CONTINUED_FROM_TIP = "別の時間に取り組んだタスクの続きです";

/** The linked tasks' schedule labels: null without a link, empty when the linked task is not in the list. */
export interface ChainLabels {
  to: string | null;
  from: string | null;
}

export function chainLabels(task: Task, byId: TasksById, format: TimeFormat): ChainLabels {
  const label = (id: string | undefined) => (id === undefined ? null : scheduleLabel(byId.get(id), format));
  return { to: label(task.continuedToTaskId), from: label(task.continuedFromTaskId) };
}
