// The carry-over links of the task in the editor: its continuation, the task it continues, or both.

import type { Category, Id, Instant, Task } from "../../domain/records";
import type { TasksById } from "../../domain/taskRules";
import type { TimeFormat } from "../../prefs";
import { CarryOverIcon, ContinuationIcon, JumpIcon } from "./icons";
import { LinkedTaskCard, type LinkRole } from "./LinkedTaskCard";

export interface ContinuationLinksProps {
  task: Task;
  byId: TasksById;
  categories: readonly Category[];
  now: Instant;
  format: TimeFormat;
  onOpenTask: (id: Id) => void;
  /** Reveals the linked task on the calendar and closes the editor; absent where there is no jump. */
  onJump: ((task: Task) => void) | undefined;
  onToggleDone: (task: Task, displayedDone: boolean) => void;
}

export function ContinuationLinks(props: ContinuationLinksProps) {
  const { task } = props;
  if (task.continuedToTaskId === undefined && task.continuedFromTaskId === undefined) return null;
  return (
    <div className="continuation-links" data-testid="continuation-links">
      {task.continuedToTaskId !== undefined ? <Link {...props} id={task.continuedToTaskId} role="continuation" /> : null}
      {task.continuedFromTaskId !== undefined ? <Link {...props} id={task.continuedFromTaskId} role="origin" /> : null}
    </div>
  );
}

function Link({ id, role, byId, categories, now, format, onOpenTask, onJump, onToggleDone }: ContinuationLinksProps & { id: Id; role: LinkRole }) {
  const linked = byId.get(id);
  const category = linked?.categoryId === undefined ? undefined : categories.find((candidate) => candidate._id === linked.categoryId);
  return (
    <div className="continuation-links__group" data-role={role}>
      <h3 className="continuation-links__heading">
        {role === "continuation" ? <CarryOverIcon /> : <ContinuationIcon />}
        {role === "continuation" ? "続きのタスク" : "元のタスク"}
      </h3>
      {linked ? (
        <div className="continuation-links__row">
          <LinkedTaskCard
            task={linked}
            role={role}
            byId={byId}
            category={category}
            now={now}
            format={format}
            onOpen={() => onOpenTask(linked._id)}
            onToggleDone={(done) => onToggleDone(linked, done)}
          />
          {onJump && linked.scheduledStart !== undefined ? (
            <button type="button" className="continuation-links__jump" title="カレンダーにジャンプ" aria-label="カレンダーにジャンプ" onClick={() => onJump(linked)}>
              <JumpIcon />
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
