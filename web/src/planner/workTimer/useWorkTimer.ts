// Start and stop as the planner's views offer them: the running task's id, and calls whose refusal
// shows as a toast (the optimistic change has already been undone by then).

import { useMemo } from "react";
import type { Id } from "../../domain/records";
import { useWorkSpanOperations } from "../../domainReact/workSpanOperations";
import { useWorkSpans } from "../../domainReact/useWorkSpans";
import { failureText } from "../../session/sessionState";
import { useToasts } from "../frame/ToastService";

export interface WorkTimer {
  runningTaskId: Id | undefined;
  start(taskId: Id): void;
  stop(taskId: Id): void;
}

export function useWorkTimer(): WorkTimer {
  const runningTaskId = useWorkSpans().running?.taskId;
  const operations = useWorkSpanOperations();
  const toasts = useToasts();
  const calls = useMemo(() => {
    const refused = (title: string) => (reason: unknown) => {
      toasts.show({ id: "work-timer-refused", variant: "warning", durationMs: 6000, title, message: failureText(reason) });
    };
    return {
      start: (taskId: Id) => void operations.start(taskId).catch(refused("開始できません")),
      stop: (taskId: Id) => void operations.stop(taskId).catch(refused("停止できません")),
    };
  }, [operations, toasts]);
  return useMemo(() => ({ runningTaskId, ...calls }), [runningTaskId, calls]);
}
