// The running task where the window always shows it (the title bar, the quick panel's header): its
// title, how long it has run, and its stop.

import { skip, useQuery } from "../../backend/react";
import type { Task, WorkSpan } from "../../domain/records";
import { runningMinutes } from "../../domain/workSpans";
import { useWorkSpans } from "../../domainReact/useWorkSpans";
import { runningText } from "./runningText";
import { StopIcon } from "./WorkTimerButton";
import "./work-timer.css";

/** The running span and its task (read alone, so that the quick panel needs no task list). */
export function useRunningTask(): { span: WorkSpan; task: Task | undefined; minutes: number } | null {
  const { running, now } = useWorkSpans();
  const task = useQuery<Task | null>("tasks.get", running ? { id: running.taskId } : skip);
  if (!running) return null;
  return { span: running, task: task ?? undefined, minutes: runningMinutes(running, now) };
}

export function RunningTask({ onStop, className = "" }: { onStop: (taskId: string) => void; className?: string }) {
  const running = useRunningTask();
  if (!running) return null;
  const title = running.task?.title ?? "";
  const elapsed = runningText(running.minutes);
  return (
    <div className={`running-task ${className}`.trimEnd()} role="group" aria-label={`実行中: ${title}、${elapsed}`} data-testid="running-task">
      <span className="running-task__dot" aria-hidden="true" />
      <span className="running-task__title">{title}</span>
      <span className="running-task__elapsed" data-testid="running-elapsed">
        {elapsed}
      </span>
      <button
        type="button"
        className="running-task__stop"
        // Keeps the focus where it was (the quick panel's line).
        onMouseDown={(event) => event.preventDefault()}
        aria-label={`${title}を停止`}
        title="停止"
        onClick={() => onStop(running.span.taskId)}
      >
        <StopIcon />
      </button>
    </div>
  );
}
