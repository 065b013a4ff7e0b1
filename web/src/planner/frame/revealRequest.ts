import type { Task } from "../../domain/records";

export interface RevealRequest {
  scheduledStart: number;
  id: string;
  nonce: number;
}

/** The request that sends the calendar to `task`, or null for a task without a start. */
export function revealRequestFor(task: Pick<Task, "_id" | "scheduledStart">, previousNonce: number): RevealRequest | null {
  if (task.scheduledStart === undefined) return null;
  return { scheduledStart: task.scheduledStart, id: task._id, nonce: previousNonce + 1 };
}
