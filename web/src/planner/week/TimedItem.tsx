// One segment of a timed task, time block or Google event in its day column, and a block's chip.

import { memo, useLayoutEffect, useRef, type CSSProperties, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { CategoryBadge } from "../../domainReact/CategoryBadge";
import type { Category, Task, TimedGoogleEvent } from "../../domain/records";
import { EventEmoji, eventColours, eventLabel, eventTooltip, ExternalLinkIcon, useOpenEventLink } from "../google/eventLook";
import type { TimeFormat } from "../../prefs";
import { formatInstantTime } from "../../prefs";
import { WorkTimerButton } from "../workTimer/WorkTimerButton";
import { CarryOverIcon, ContinueIcon } from "./ChainIcons";
import { CONTINUED_FROM_TIP, CONTINUED_TO_TIP, segmentHandles, type Box, type DaySegment } from "./layout";

export type ResizeEdge = "top" | "bottom";

/** What the grid does when an item is pressed; one stable object for every item. */
export interface ItemActions {
  startMove(event: ReactPointerEvent, task: Task): void;
  startResize(event: ReactPointerEvent, task: Task, edge: ResizeEdge): void;
  toggleDone?(task: Task, displayedDone: boolean): void;
  /** Opens the task in the editor: Enter on the focused item (a click opens through the gesture). */
  open?(task: Task): void;
  startWork?(task: Task): void;
  stopWork?(task: Task): void;
}

export type TaskLook = "block" | "overdue" | "carried" | "category" | "plain";

export interface TaskItemProps {
  task: Task;
  segment: DaySegment;
  box: Box;
  effStart: number;
  effEnd: number;
  look: TaskLook;
  /** The category's or block's colour. */
  color: string | undefined;
  category: Category | undefined;
  displayedDone: boolean;
  /** The linked tasks' labels (`ChainLabels`), for "続き6/13 9:00" and "6/11 9:00の続き"; kept apart so the item stays memoised. */
  continuedTo: string | null;
  continuedFrom: string | null;
  /** A block whose text has moved to its chip. */
  chipped: boolean;
  flashing: boolean;
  dragging: boolean;
  /** Work on the task is being timed now. */
  running: boolean;
  format: TimeFormat;
  actions: ItemActions;
}

function timeRange(start: number, end: number, format: TimeFormat, separator: string): string {
  return `${formatInstantTime(start, format)}${separator}${formatInstantTime(end, format)}`;
}

/** What a screen reader says of an item: its title, day and time. */
export function itemName(title: string, start: number, end: number, format: TimeFormat): string {
  const day = new Date(start);
  return `${title}、${day.getMonth() + 1}月${day.getDate()}日 ${timeRange(start, end, format, "〜")}`;
}

function accentColor(look: TaskLook, color: string | undefined, recurring: boolean): string | null {
  if (look === "block") return null;
  if (look === "overdue") return recurring ? "var(--color-overdue-ring)" : null;
  if (look === "carried") return recurring ? "var(--color-carried-ring)" : null;
  if (color) return color;
  return recurring ? "var(--color-faint)" : null;
}

function lookStyle(props: TaskItemProps): CSSProperties {
  const { look, color, segment, box, task } = props;
  const style: CSSProperties = { left: box.left, top: box.top, width: box.width, height: box.height };
  if (look === "block") {
    style.background = color ? `${color}1a` : "transparent";
    style.borderColor = color ?? "var(--color-faint)";
  } else if (look === "category" && color) {
    style.background = `${color}33`;
  }
  const recurring = task.recurringTaskId !== undefined;
  const accent = accentColor(look, color, recurring);
  if (accent) {
    style.borderLeft = `3px solid ${accent}`;
    if (recurring && segment.isEnd) style.borderBottom = `3px solid ${accent}`;
  }
  if (props.flashing) (style as Record<string, string>)["--flash-color"] = color ? `${color}99` : "var(--color-flash)";
  return style;
}

/**
 * A short item shows what fits whole: the title keeps as many lines as there is room for, and the
 * lines below it (time, chain, category) are dropped from the last one up rather than cut in half.
 */
function useWholeLinesOnly(content: RefObject<HTMLDivElement | null>): void {
  useLayoutEffect(() => {
    const element = content.current;
    const item = element?.parentElement;
    if (!element || !item) return;
    const parts = [...element.children] as HTMLElement[];
    const [title, ...below] = parts;
    if (!title) return;
    for (const part of parts) part.removeAttribute("data-dropped");
    title.style.removeProperty("-webkit-line-clamp");
    const room = item.clientHeight - Number.parseFloat(getComputedStyle(element).paddingBottom || "0");
    const bottom = (part: HTMLElement) => part.offsetTop + part.offsetHeight;
    for (let index = below.length - 1; index >= 0 && bottom(below[index]!) > room; index--) below[index]!.dataset.dropped = "";
    const lastShown = [...below].reverse().find((part) => part.dataset.dropped === undefined);
    if (lastShown || bottom(title) <= room) return;
    const lineHeight = Number.parseFloat(getComputedStyle(title).lineHeight) || 16;
    title.style.setProperty("-webkit-line-clamp", String(Math.max(1, Math.floor((room - title.offsetTop) / lineHeight))));
  });
}

export const TaskItem = memo(function TaskItem(props: TaskItemProps) {
  const { task, segment, look, actions, format, chipped, displayedDone } = props;
  const content = useRef<HTMLDivElement>(null);
  useWholeLinesOnly(content);
  const handles = segmentHandles(segment);
  const classes = ["grid-item", `grid-item--${look}`];
  if (!segment.isStart) classes.push("is-continued-above");
  if (!segment.isEnd) classes.push("is-continued-below");
  if (displayedDone) classes.push("is-done");
  if (props.flashing) classes.push("is-flashing");
  if (props.dragging) classes.push("is-dragging");
  if (props.running) classes.push("is-running");
  const isBlock = look === "block";
  const carried = task.status === "carried";
  const showCheck = actions.toggleDone !== undefined && !isBlock && !carried;
  // Only an open task starts; a running one keeps its stop while it shows.
  const showTimer = actions.startWork !== undefined && !isBlock && (props.running || task.status === "open") && !chipped;
  return (
    <div
      className={classes.join(" ")}
      style={lookStyle(props)}
      data-testid={isBlock ? "grid-block" : "grid-task"}
      data-task-id={task._id}
      onPointerDown={(event) => actions.startMove(event, task)}
    >
      {chipped ? null : (
        <div className="grid-item__content" ref={content}>
          <div
            className={`grid-item__title${showCheck || carried ? " has-corner" : ""}${props.running ? " has-timer" : ""}${showTimer && segment.isStart ? " can-time" : ""}`}
          >
            {look === "overdue" ? "! " : ""}
            {task.title}
          </div>
          <div className="grid-item__time">{timeRange(props.effStart, props.effEnd, format, "〜")}</div>
          {!isBlock && props.continuedTo !== null ? (
            <div className="grid-item__chain" title={CONTINUED_TO_TIP} data-testid="chain-to">
              続き{props.continuedTo}
            </div>
          ) : null}
          {!isBlock && props.continuedFrom !== null ? (
            <div className="grid-item__chain" title={CONTINUED_FROM_TIP} data-testid="chain-from">
              <ContinueIcon size={10} />
              {props.continuedFrom}の続き
            </div>
          ) : null}
          {props.category ? (
            <div className="grid-item__badge">
              <CategoryBadge category={props.category} />
            </div>
          ) : null}
        </div>
      )}
      {chipped || !actions.open ? null : (
        <button
          type="button"
          className="grid-item__open"
          aria-label={itemName(task.title, props.effStart, props.effEnd, format)}
          // A pointer's click opens the task through the gesture; this one is the keyboard's.
          onClick={(event) => {
            if (event.detail === 0) actions.open?.(task);
          }}
        />
      )}
      {carried && segment.isStart ? (
        <span
          className="grid-item__corner grid-item__carried"
          title={displayedDone ? "持ち越し先の続きが完了しました" : "持ち越し中（この時間に取り組み、続きを別の日時に作りました）"}
          data-testid="carried-mark"
          onPointerDown={(event) => event.stopPropagation()}
        >
          <CarryOverIcon />
        </span>
      ) : null}
      {showCheck && segment.isStart ? (
        <input
          type="checkbox"
          className="grid-item__corner grid-item__check"
          checked={displayedDone}
          title={displayedDone ? "未完了に戻す" : "完了にする"}
          aria-label={displayedDone ? "未完了に戻す" : "完了にする"}
          onPointerDown={(event) => event.stopPropagation()}
          onChange={() => actions.toggleDone?.(task, displayedDone)}
        />
      ) : null}
      {showTimer && segment.isStart ? (
        <WorkTimerButton
          className="grid-item__timer"
          stopPress
          running={props.running}
          onStart={() => actions.startWork?.(task)}
          onStop={() => actions.stopWork?.(task)}
        />
      ) : null}
      {handles.top > 0 ? (
        <div className="grid-item__handle grid-item__handle--top" style={{ height: handles.top }} onPointerDown={(event) => actions.startResize(event, task, "top")} />
      ) : null}
      {handles.bottom > 0 ? (
        <div
          className="grid-item__handle grid-item__handle--bottom"
          style={{ height: handles.bottom }}
          onPointerDown={(event) => actions.startResize(event, task, "bottom")}
        />
      ) : null}
    </div>
  );
});

export const BlockChipView = memo(function BlockChipView({
  block,
  box,
  start,
  end,
  format,
  actions,
}: {
  block: Task;
  box: Box;
  start: number;
  end: number;
  format: TimeFormat;
  actions: ItemActions;
}) {
  const time = timeRange(start, end, format, "〜");
  return (
    <div
      className="grid-chip"
      style={{ left: box.left, top: box.top, width: box.width, height: box.height, borderColor: block.color ?? "var(--color-faint)" }}
      title={`${block.title} ${time}`}
      data-testid="block-chip"
      onPointerDown={(event) => actions.startMove(event, block)}
    >
      <span className="grid-chip__title">{block.title}</span>
      <span className="grid-chip__time">{time}</span>
    </div>
  );
});

export const EventItem = memo(function EventItem({ event, box, segment, format }: { event: TimedGoogleEvent; box: Box; segment: DaySegment; format: TimeFormat }) {
  const openLink = useOpenEventLink();
  const { background, border } = eventColours(event);
  const edge = `1.5px solid ${border}`;
  const classes = ["grid-item", "grid-item--event"];
  if (!segment.isStart) classes.push("is-continued-above");
  if (!segment.isEnd) classes.push("is-continued-below");
  if (event.status === "tentative") classes.push("is-tentative");
  return (
    <button
      type="button"
      className={classes.join(" ")}
      style={{
        left: box.left,
        top: box.top,
        width: box.width,
        height: box.height,
        background,
        border: edge,
        borderTop: segment.isStart ? edge : "none",
        borderBottom: segment.isEnd ? edge : "none",
      }}
      title={eventTooltip(event)}
      aria-label={eventLabel(event)}
      data-testid="grid-event"
      // Events are read-only: no create gesture starts under them and nothing drags.
      onPointerDown={(press) => press.stopPropagation()}
      onClick={() => openLink(event)}
    >
      <div className="grid-item__content">
        <div className="grid-item__title grid-item__title--event">
          <EventEmoji event={event} />
          {event.title}
        </div>
        <div className="grid-item__time">{timeRange(event.start, event.end, format, "〜")}</div>
        <div className="grid-item__calendar">
          {event.calendarName}
          {event.htmlLink ? <ExternalLinkIcon /> : null}
        </div>
      </div>
    </button>
  );
});
