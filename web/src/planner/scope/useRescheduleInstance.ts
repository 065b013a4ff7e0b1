// Sends a scoped change of one occurrence. Whatever the scope, the moved occurrence ends up
// exactly where it was put, so that one moves at once; the rest follow with the backend's answer.

import { useMemo } from "react";
import { useMutation } from "../../backend/react";
import type { Id } from "../../domain/records";
import { applySchedule, onTaskList } from "../../domain/taskOptimistic";
import type { OccurrenceChange, RecurrenceScope } from "./scopeChange";

type RescheduleArgs = { taskId: Id; scheduledStart: number; durationMin: number; allDay?: true; scope: RecurrenceScope };

export function useRescheduleInstance(): (taskId: Id, change: OccurrenceChange, scope: RecurrenceScope) => Promise<void> {
  const mutation = useMutation<RescheduleArgs>("recurring.rescheduleInstance");
  return useMemo(() => {
    const send = mutation.withOptimisticUpdate(
      onTaskList<RescheduleArgs>((list, args) =>
        applySchedule(list, args.allDay ? { id: args.taskId, scheduledStart: args.scheduledStart, allDay: true } : { id: args.taskId, scheduledStart: args.scheduledStart, durationMin: args.durationMin }),
      ),
    );
    return async (taskId, change, scope) => {
      const { scheduledStart, durationMin, allDay } = change;
      await send({ taskId, scheduledStart, durationMin, ...(allDay ? { allDay: true as const } : {}), scope });
    };
  }, [mutation]);
}
