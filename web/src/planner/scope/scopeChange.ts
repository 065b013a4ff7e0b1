// The words of the scope question, as plain data.

import type { Instant, Minutes, Task } from "../../domain/records";
import { formatInstantTime, type TimeFormat } from "../../prefs";

export type RecurrenceScope = "single" | "future" | "all";

export const SCOPE_CHOICES: readonly { scope: RecurrenceScope; label: string }[] = [
  { scope: "single", label: "この予定のみ" },
  { scope: "future", label: "これ以降の予定すべて" },
  { scope: "all", label: "過去も含めてすべて" },
];

/** Where a moved, resized or dropped occurrence is going. */
export interface OccurrenceChange {
  scheduledStart: Instant;
  durationMin: Minutes;
  allDay: boolean;
}

function whenText(start: Instant, allDay: boolean, format: TimeFormat): string {
  const date = new Date(start);
  const day = `${date.getMonth() + 1}/${date.getDate()}`;
  return allDay ? `${day}（終日）` : `${day} ${formatInstantTime(start, format)}`;
}

/** "6/12 9:00 → 6/13 10:00" when the time or the all-day state changes, else "長さを45分に変更". */
export function scopeChangeDescription(task: Task, change: OccurrenceChange, format: TimeFormat): string {
  const wasAllDay = task.allDay === true;
  if (task.scheduledStart !== undefined && (change.scheduledStart !== task.scheduledStart || change.allDay !== wasAllDay)) {
    return `${whenText(task.scheduledStart, wasAllDay, format)} → ${whenText(change.scheduledStart, change.allDay, format)}`;
  }
  return `長さを${change.durationMin}分に変更`;
}
