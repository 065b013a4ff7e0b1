// The inbox beside the week grid: unscheduled tasks by category, reordered by dragging, dragged onto the
// calendar; the tab of overdue tasks beside it; and the drop target that sends a planned task back.

import { useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import type { CategoryMap } from "../../domain/categories";
import { CategoryEmoji } from "../../domainReact/CategoryEmoji";
import type { Category, Id, Instant, Task } from "../../domain/records";
import { localPreferences } from "../../prefs";
import { ContinueIcon } from "../week/ChainIcons";
import { CONTINUED_FROM_TIP, parseTaskDragPayload, TASK_DRAG_TYPE } from "../week/layout";
import { CategoryPicker } from "./CategoryPicker";
import { DoneBox, pressedOnControl, startTaskDrag } from "./entryParts";
import { ChevronIcon, GripIcon, ReturnIcon, WarningIcon } from "./icons";
import {
  commitReorder,
  enterEntry,
  enterHeading,
  entryKey,
  inboxBase,
  inboxRuns,
  overdueCount,
  sessionStillValid,
  startReorder,
  toggleCollapsed,
  type InboxEntry,
  type InboxRun,
  type ReorderCommit,
  type ReorderSession,
  keyboardReorder,
} from "./inboxRules";
import { anywhereHint, useQuickShortcutLabel } from "../../shell/quickShortcut";
import { WorkTimerButton } from "../workTimer/WorkTimerButton";
import { OverdueList } from "./OverdueList";
import { useGlide } from "./useGlide";
import "./inbox.css";

export interface InboxPanelProps {
  tasks: readonly Task[];
  overdueTasks: readonly Task[];
  now: Instant;
  categories: CategoryMap;
  dropActive: boolean;
  width: number;
  onDone?: ((id: Id) => void) | undefined;
  onUnschedule?: ((id: Id) => void) | undefined;
  onSetCategory?: ((id: Id, categoryId: Id | undefined) => void) | undefined;
  onReorderInbox?: ((ids: Id[], move: ReorderCommit["move"]) => void) | undefined;
  onRevealTask?: ((task: Task) => void) | undefined;
  onOpenTask?: ((task: Task) => void) | undefined;
  /** Starts work on a task; an inbox task is planned at the start's minute by it. */
  onStartWork?: ((id: Id) => void) | undefined;
  onStopWork?: ((id: Id) => void) | undefined;
  runningTaskId?: Id | undefined;
}

type Tab = "unassigned" | "overdue";

export function InboxPanel(props: InboxPanelProps) {
  const { tasks, overdueTasks, categories, dropActive, onUnschedule, onReorderInbox } = props;
  const [tab, setTab] = useState<Tab>("unassigned");
  const [collapsed, setCollapsed] = useState(() => localPreferences().inboxCollapsedCats.read());
  const [session, setSession] = useState<ReorderSession | null>(null);
  const sessionRef = useRef<ReorderSession | null>(null);
  const dragFromList = useRef(false);
  const [returnHover, setReturnHover] = useState(false);

  const update = (next: ReorderSession | null) => {
    sessionRef.current = next;
    setSession(next);
  };

  const base = useMemo(() => inboxBase(tasks, categories), [tasks, categories]);
  const live = sessionStillValid(session, tasks);
  useEffect(() => {
    if (session && !live) update(null);
  }, [session, live]);

  // Any drag ending in the window ends the session and the hover; a drop on the panel has committed by then.
  useEffect(() => {
    const end = () => {
      dragFromList.current = false;
      update(null);
      setReturnHover(false);
    };
    window.addEventListener("dragend", end);
    window.addEventListener("drop", end);
    return () => {
      window.removeEventListener("dragend", end);
      window.removeEventListener("drop", end);
    };
  }, []);

  const accepts = onUnschedule !== undefined;
  // Accepted on enter as well as over: a button released right after the list reordered under
  // it has seen no dragover yet, and an unaccepted enter would end the drag without a drop.
  const onDragOver = (event: DragEvent) => {
    if (!accepts && !sessionRef.current) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
    if (accepts && !dragFromList.current && !returnHover) setReturnHover(true);
  };
  const onDragLeave = (event: DragEvent<HTMLElement>) => {
    if (!(event.relatedTarget instanceof Node) || !event.currentTarget.contains(event.relatedTarget)) setReturnHover(false);
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setReturnHover(false);
    const current = sessionRef.current;
    if (current) {
      update(null);
      const commit = commitReorder(current);
      if (commit) onReorderInbox?.(commit.ids, commit.move);
      return;
    }
    const payload = parseTaskDragPayload(event.dataTransfer.getData(TASK_DRAG_TYPE));
    if (payload) onUnschedule?.(payload.id);
  };

  const count = overdueCount(overdueTasks);
  return (
    <aside className="inbox" style={{ width: props.width }} data-drop-zone="inbox" data-testid="inbox" onDragEnter={onDragOver} onDragOver={onDragOver} onDragLeave={onDragLeave} onDrop={onDrop}>
      <div className="inbox__tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "unassigned"} className="inbox__tab" onClick={() => setTab("unassigned")}>
          インボックス
        </button>
        <button type="button" role="tab" aria-selected={tab === "overdue"} className="inbox__tab" onClick={() => setTab("overdue")} data-testid="overdue-tab">
          期限切れ
          {count > 0 ? (
            <span className="inbox__badge" data-testid="overdue-count">
              <WarningIcon />
              {count}
            </span>
          ) : null}
        </button>
      </div>
      <div className="inbox__list">
        {tab === "unassigned" ? (
          <InboxList
            {...props}
            entries={live ? live.entries : base}
            session={live}
            collapsed={collapsed}
            onToggle={(key) => {
              const next = toggleCollapsed(collapsed, key);
              localPreferences().inboxCollapsedCats.write(next);
              setCollapsed(next);
            }}
            onDragFrom={(task) => {
              dragFromList.current = true;
              if (onReorderInbox) update(startReorder(task._id, base));
            }}
            onEnter={(apply) => {
              const current = sessionRef.current;
              if (current) update(apply(current));
            }}
            onMoveByKey={(id, direction) => {
              const commit = keyboardReorder(base, id, direction);
              if (commit) onReorderInbox?.(commit.ids, commit.move);
            }}
          />
        ) : (
          <OverdueList {...props} />
        )}
      </div>
      {accepts && (dropActive || returnHover) ? (
        <div className="inbox__return" data-testid="inbox-return">
          <ReturnIcon />
          <span>タスクをインボックスに戻す</span>
        </div>
      ) : null}
    </aside>
  );
}

interface InboxListProps extends InboxPanelProps {
  entries: readonly InboxEntry[];
  session: ReorderSession | null;
  collapsed: readonly string[];
  onToggle(key: string): void;
  onDragFrom(task: Task): void;
  onEnter(apply: (session: ReorderSession) => ReorderSession): void;
  /** Alt+Up and Alt+Down on a focused entry. */
  onMoveByKey(id: Id, direction: -1 | 1): void;
}

function InboxList(props: InboxListProps) {
  const { tasks, entries, session, collapsed, categories } = props;
  const byId = useMemo(() => new Map(tasks.map((task) => [task._id, task])), [tasks]);
  const { runs, headings } = inboxRuns(entries);
  const glide = useGlide(entries.map((entry) => `${entry.id}:${entryKey(entry)}`).join(","));
  const hint = anywhereHint(useQuickShortcutLabel());
  if (tasks.length === 0) {
    return (
      <p className="inbox__empty">
        インボックスのタスクはありません
        {hint ? (
          <>
            <br />
            {hint}
          </>
        ) : null}
      </p>
    );
  }
  // Headings and rows are siblings in one keyed list, so a row that changes category keeps its element
  // (the drag source stays in the document) and glides like the others.
  return (
    <div className="inbox__rows">
      {runs.flatMap((run, index) => {
        const folded = headings && collapsed.includes(run.key);
        const heading = headings ? (
          <RunHeading
            key={`heading:${run.key}:${index}`}
            run={run}
            category={run.categoryId === undefined ? undefined : categories.get(run.categoryId)}
            folded={folded}
            glideRef={glide(`heading:${run.key}:${index}`)}
            onToggle={() => props.onToggle(run.key)}
            onDragEnter={() => props.onEnter((current) => enterHeading(current, run.key, folded))}
          />
        ) : null;
        const rows = folded
          ? []
          : run.entries.map((entry) => {
              const task = byId.get(entry.id);
              return task ? (
                <InboxRow
                  key={entry.id}
                  {...props}
                  task={task}
                  color={entry.categoryId === undefined ? undefined : categories.get(entry.categoryId)?.color}
                  dragging={session?.id === entry.id}
                  glideRef={glide(entry.id)}
                  onDragEnter={() => props.onEnter((current) => enterEntry(current, entry.id))}
                />
              ) : null;
            });
        return [heading, ...rows];
      })}
    </div>
  );
}

function RunHeading({
  run,
  category,
  folded,
  glideRef,
  onToggle,
  onDragEnter,
}: {
  run: InboxRun;
  category: Category | undefined;
  folded: boolean;
  glideRef(element: HTMLElement | null): void;
  onToggle(): void;
  onDragEnter(): void;
}) {
  return (
    <button
      ref={glideRef}
      type="button"
      className="inbox__heading"
      aria-expanded={!folded}
      data-testid="inbox-heading"
      data-key={run.key}
      onClick={onToggle}
      onDragEnter={onDragEnter}
    >
      {category ? category.emoji ? <CategoryEmoji category={category} /> : <span className="inbox__dot" style={{ backgroundColor: category.color }} /> : null}
      <span className="inbox__heading-name">{category ? category.name : "カテゴリなし"}</span>
      <span className="inbox__heading-count">{run.entries.length}</span>
      <ChevronIcon folded={folded} />
    </button>
  );
}

function InboxRow(
  props: InboxListProps & { task: Task; color: string | undefined; dragging: boolean; glideRef(element: HTMLElement | null): void; onDragEnter(): void },
) {
  const { task, color, dragging, onDone, onSetCategory, onOpenTask, onUnschedule, onReorderInbox, onStartWork, onStopWork } = props;
  const pressedControl = useRef(false);
  const draggable = onUnschedule !== undefined || onReorderInbox !== undefined;
  return (
    <div
      ref={props.glideRef}
      className={`inbox-entry${color ? " is-tinted" : ""}${dragging ? " is-dragging" : ""}`}
      style={color ? { backgroundColor: `${color.slice(0, 7)}33` } : undefined}
      data-testid="inbox-entry"
      data-task-id={task._id}
      draggable={draggable}
      title="クリックで編集"
      onPointerDown={(event) => (pressedControl.current = pressedOnControl(event))}
      onDragStart={(event) => {
        if (startTaskDrag(event, task, pressedControl.current)) props.onDragFrom(task);
      }}
      onDragEnter={props.onDragEnter}
      onClick={() => onOpenTask?.(task)}
      tabIndex={0}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Enter") {
          event.preventDefault();
          onOpenTask?.(task);
        } else if (event.altKey && (event.key === "ArrowUp" || event.key === "ArrowDown") && onReorderInbox) {
          event.preventDefault();
          props.onMoveByKey(task._id, event.key === "ArrowUp" ? -1 : 1);
        }
      }}
    >
      {draggable ? <GripIcon /> : null}
      <span className="inbox-entry__title">{task.title}</span>
      {task.continuedFromTaskId ? (
        <span className="inbox-entry__continued" title={CONTINUED_FROM_TIP}>
          <ContinueIcon />
          続き
        </span>
      ) : null}
      {onSetCategory ? <CategoryPicker categoryId={task.categoryId} onChange={(id) => onSetCategory(task._id, id)} /> : null}
      {onStartWork ? (
        <WorkTimerButton running={props.runningTaskId === task._id} onStart={() => onStartWork(task._id)} onStop={() => onStopWork?.(task._id)} />
      ) : null}
      <DoneBox onDone={onDone ? () => onDone(task._id) : undefined} />
    </div>
  );
}
