// The inbox's overdue tab: planned tasks left undone, by the day they were planned for.

import { useRef } from "react";
import type { Id, Instant, Task } from "../../domain/records";
import { CategoryPicker } from "./CategoryPicker";
import { DoneBox, pressedOnControl, startTaskDrag } from "./entryParts";
import { WorkTimerButton } from "../workTimer/WorkTimerButton";
import { GripIcon } from "./icons";
import { overdueDays, overdueTime } from "./inboxRules";

export interface OverdueListProps {
  overdueTasks: readonly Task[];
  now: Instant;
  onDone?: ((id: Id) => void) | undefined;
  onUnschedule?: ((id: Id) => void) | undefined;
  onSetCategory?: ((id: Id, categoryId: Id | undefined) => void) | undefined;
  onRevealTask?: ((task: Task) => void) | undefined;
  onOpenTask?: ((task: Task) => void) | undefined;
  onStartWork?: ((id: Id) => void) | undefined;
  onStopWork?: ((id: Id) => void) | undefined;
  runningTaskId?: Id | undefined;
}

export function OverdueList(props: OverdueListProps) {
  const { overdueTasks, now, onDone, onSetCategory, onOpenTask, onRevealTask, onUnschedule, onStartWork, onStopWork } = props;
  const days = overdueDays(overdueTasks, now);
  if (days.length === 0) return <p className="inbox__empty">やり残しはありません</p>;
  return (
    <>
      {days.map((day) => (
        <section key={day.day} className="inbox__run">
          <h3 className="inbox__day">{day.heading}</h3>
          {day.tasks.map((task) => (
            <OverdueRow
              key={task._id}
              task={task}
              draggable={onUnschedule !== undefined}
              onDone={onDone}
              onSetCategory={onSetCategory}
              timer={
                onStartWork
                  ? { running: props.runningTaskId === task._id, onStart: () => onStartWork(task._id), onStop: () => onStopWork?.(task._id) }
                  : undefined
              }
              onClick={() => (onOpenTask ? onOpenTask(task) : onRevealTask?.(task))}
              tooltip={onOpenTask ? "クリックで編集" : "カレンダーで表示"}
            />
          ))}
        </section>
      ))}
    </>
  );
}

function OverdueRow({
  task,
  draggable,
  onDone,
  onSetCategory,
  timer,
  onClick,
  tooltip,
}: {
  task: Task;
  draggable: boolean;
  onDone?: ((id: Id) => void) | undefined;
  onSetCategory?: ((id: Id, categoryId: Id | undefined) => void) | undefined;
  timer: { running: boolean; onStart(): void; onStop(): void } | undefined;
  onClick(): void;
  tooltip: string;
}) {
  const pressedControl = useRef(false);
  return (
    <div
      className="inbox-entry inbox-entry--overdue"
      data-testid="overdue-entry"
      data-task-id={task._id}
      draggable={draggable}
      title={tooltip}
      onPointerDown={(event) => (pressedControl.current = pressedOnControl(event))}
      onDragStart={(event) => startTaskDrag(event, task, pressedControl.current)}
      onClick={onClick}
    >
      {draggable ? <GripIcon /> : null}
      <span className="inbox-entry__time">{overdueTime(task)}</span>
      <span className="inbox-entry__title">{task.title}</span>
      {onSetCategory ? <CategoryPicker categoryId={task.categoryId} onChange={(id) => onSetCategory(task._id, id)} /> : null}
      {timer ? <WorkTimerButton {...timer} /> : null}
      <DoneBox onDone={onDone ? () => onDone(task._id) : undefined} />
    </div>
  );
}
