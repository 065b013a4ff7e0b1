// A task linked by carry-over, drawn by the status it shows: done, overdue, carried, or in its
// category's colour. Its body opens it in the editor; its corner completes or reopens it.

import { CategoryBadge } from "../../domainReact/CategoryBadge";
import type { Category, Instant, Task } from "../../domain/records";
import { carriedMarkTooltip, displayedStatus, isOverdue, scheduleLabel, type TasksById } from "../../domain/taskRules";
import { formatInstantTime, type TimeFormat } from "../../prefs";

export type LinkRole = "continuation" | "origin";

export interface LinkedTaskCardProps {
  task: Task;
  role: LinkRole;
  byId: TasksById;
  category: Category | undefined;
  now: Instant;
  format: TimeFormat;
  onOpen: () => void;
  onToggleDone: (displayedDone: boolean) => void;
}

/** The schedule label, with "〜" and the end time for a timed task with a length. */
export function linkedTimeText(task: Task, format: TimeFormat): string {
  const label = scheduleLabel(task, format);
  if (task.scheduledStart === undefined || task.allDay || task.durationMin === undefined) return label;
  return `${label}〜${formatInstantTime(task.scheduledStart + task.durationMin * 60_000, format)}`;
}

export function LinkedTaskCard({ task, role, byId, category, now, format, onOpen, onToggleDone }: LinkedTaskCardProps) {
  const displayed = displayedStatus(task, byId);
  const done = displayed === "done";
  const overdue = isOverdue(task, now);
  const classes = ["linked-card"];
  let style: Record<string, string> | undefined;
  if (done) classes.push("is-done");
  else if (overdue) classes.push("is-overdue");
  else if (displayed === "carried") classes.push("is-carried");
  else if (category) style = { background: `${category.color.slice(0, 7)}33`, boxShadow: `inset 3px 0 0 ${category.color.slice(0, 7)}` };
  else classes.push("is-plain");
  return (
    <div className={classes.join(" ")} style={style} data-testid="linked-card" data-task-id={task._id} data-status={displayed}>
      <button type="button" className="linked-card__body" title={role === "continuation" ? "続きを開く" : "元の予定を開く"} onClick={onOpen}>
        <span className="linked-card__title">
          {overdue ? "! " : ""}
          {task.title}
        </span>
        <span className="linked-card__time">{linkedTimeText(task, format)}</span>
        {category ? <CategoryBadge category={category} /> : null}
      </button>
      {task.status === "carried" ? (
        <span className="linked-card__corner linked-card__carried" title={carriedMarkTooltip(done)} data-testid="linked-carried-mark">
          ↷
        </span>
      ) : (
        <input
          type="checkbox"
          className="linked-card__corner linked-card__check"
          checked={done}
          title={done ? "未完了に戻す" : "完了にする"}
          aria-label={done ? "未完了に戻す" : "完了にする"}
          onChange={() => onToggleDone(done)}
        />
      )}
    </div>
  );
}
