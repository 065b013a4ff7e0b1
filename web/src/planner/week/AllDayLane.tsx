// The lane of all-day entries under the day headings: cells that accept drops, overflow toggles,
// and a height that follows the fullest visible cell.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent } from "react";
import type { CategoryMap } from "../../domain/categories";
import { categoryById, colorById } from "../../domain/categories";
import { CategoryEmoji } from "../../domainReact/CategoryEmoji";
import type { AllDayGoogleEvent, Instant, Task } from "../../domain/records";
import { EventEmoji, eventColours, eventLabel, eventTooltip, ExternalLinkIcon, useOpenEventLink } from "../google/eventLook";
import { displayedStatus, isOverdue } from "../../domain/taskRules";
import {
  GRID_CONFIG,
  TASK_DRAG_TYPE,
  allDayCellView,
  allDayLaneHeight,
  encodeTaskDragPayload,
  parseTaskDragPayload,
  visibleColumns,
  type AllDayCell,
  type AllDayEntry,
  type DayRange,
} from "./layout";
import { CarryOverIcon, ContinueIcon } from "./ChainIcons";
import type { WeekGridCallbacks } from "./weekGridContract";

const CELL_PADDING = 4;
const ENTRY_GAP = 2;

export interface AllDayLaneProps {
  cells: AllDayCell[];
  range: DayRange;
  columnWidth: number;
  scrollLeft: number;
  categories: CategoryMap;
  byId: ReadonlyMap<string, Task>;
  now: Instant;
  pendingAllDayDay: Instant | null;
  dropOver: number | null;
  setDropOver(index: number | null): void;
  flashId: string | null;
  callbacks: WeekGridCallbacks;
}

export function AllDayLane(props: AllDayLaneProps) {
  const { cells, range, columnWidth, scrollLeft, pendingAllDayDay, dropOver, setDropOver } = props;
  const [openDays, setOpenDays] = useState<ReadonlySet<Instant>>(() => new Set());
  const [height, setHeight] = useState(GRID_CONFIG.pixelsPerHour);
  const sample = useRef<HTMLDivElement>(null);
  const [sampleHeight, setSampleHeight] = useState<number | null>(null);

  useLayoutEffect(() => {
    const element = sample.current;
    if (!element) return;
    const measure = () => setSampleHeight(element.offsetHeight);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const [viewWidth, setViewWidth] = useState(0);
  const laneElement = useRef<HTMLDivElement>(null);
  // The scroller's ref is not attached yet while this child's layout effects run: find it from the lane.
  useLayoutEffect(() => {
    const element = laneElement.current?.closest<HTMLElement>(".week-grid");
    if (!element) return;
    const measure = () => setViewWidth(element.clientWidth);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const visible = visibleColumns(scrollLeft, viewWidth, columnWidth, range.count);
  useLayoutEffect(() => {
    if (sampleHeight === null) return;
    const measures = cells.slice(visible.first, visible.end).map((cell) => {
      const view = allDayCellView(cell, false, pendingAllDayDay);
      const entries = view.shown.length + (view.placeholder ? 1 : 0);
      return { hasToggle: view.toggleLabel !== null, verticalPadding: CELL_PADDING, entryHeights: Array<number>(entries).fill(sampleHeight), largestMargin: ENTRY_GAP };
    });
    setHeight(allDayLaneHeight(measures, sampleHeight + CELL_PADDING, GRID_CONFIG.pixelsPerHour));
  }, [cells, visible.first, visible.end, pendingAllDayDay, sampleHeight]);

  // A press anywhere outside the cells closes the open ones.
  useEffect(() => {
    if (openDays.size === 0) return;
    const onPress = (event: PointerEvent) => {
      if (!(event.target instanceof Element) || !event.target.closest("[data-drop-zone='allday']")) setOpenDays(new Set());
    };
    window.addEventListener("pointerdown", onPress, true);
    return () => window.removeEventListener("pointerdown", onPress, true);
  }, [openDays]);

  // A native drag that ends anywhere clears the drop-over.
  useEffect(() => {
    const clear = () => setDropOver(null);
    window.addEventListener("dragend", clear);
    window.addEventListener("drop", clear);
    return () => {
      window.removeEventListener("dragend", clear);
      window.removeEventListener("drop", clear);
    };
  }, [setDropOver]);

  const toggle = useCallback((day: Instant) => {
    setOpenDays((previous) => {
      const next = new Set(previous);
      if (!next.delete(day)) next.add(day);
      return next;
    });
  }, []);

  return (
    <div className="all-day-lane" ref={laneElement} style={{ height }} data-testid="all-day-lane">
      <div className={`all-day-lane__gutter${dropOver !== null ? " is-drop-target" : ""}`}>終日</div>
      <div className="all-day-lane__cells" style={{ width: range.count * columnWidth }}>
        <div className="all-day-entry all-day-lane__sample" ref={sample} aria-hidden="true">
          &nbsp;
        </div>
        {cells.map((cell) => (
          <AllDayCellView
            key={cell.day}
            cell={cell}
            width={columnWidth}
            open={openDays.has(cell.day)}
            placeholder={pendingAllDayDay === cell.day}
            dropOver={dropOver === cell.dayIndex}
            onToggle={toggle}
            lane={props}
          />
        ))}
      </div>
    </div>
  );
}

function AllDayCellView({
  cell,
  width,
  open,
  placeholder,
  dropOver,
  onToggle,
  lane,
}: {
  cell: AllDayCell;
  width: number;
  open: boolean;
  placeholder: boolean;
  dropOver: boolean;
  onToggle: (day: Instant) => void;
  lane: AllDayLaneProps;
}) {
  const { callbacks, setDropOver } = lane;
  const view = allDayCellView(cell, open, placeholder ? cell.day : null);
  const element = useRef<HTMLDivElement>(null);
  const canDrop = callbacks.onScheduleAllDay !== undefined;

  const onDragOver = (event: DragEvent) => {
    if (!canDrop) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
    if (!dropOver) setDropOver(cell.dayIndex);
  };
  const onDragLeave = (event: DragEvent) => {
    if (element.current?.contains(event.relatedTarget as Node | null)) return;
    if (dropOver) setDropOver(null);
  };
  const onDrop = (event: DragEvent) => {
    if (!canDrop) return;
    event.preventDefault();
    event.stopPropagation();
    setDropOver(null);
    const payload = parseTaskDragPayload(event.dataTransfer.getData(TASK_DRAG_TYPE));
    if (payload) callbacks.onScheduleAllDay?.(payload.id, cell.day);
  };
  const onClick = (event: React.MouseEvent) => {
    if (event.target === event.currentTarget || (event.target as HTMLElement).classList.contains("all-day-cell__list")) {
      callbacks.onCreateAllDayAt?.(cell.day);
    }
  };

  const classes = ["all-day-cell"];
  if (open) classes.push("is-open");
  if (dropOver) classes.push("is-drop-over");
  return (
    <div
      ref={element}
      className={classes.join(" ")}
      style={{ left: cell.dayIndex * width, width }}
      data-drop-zone="allday"
      data-day-index={cell.dayIndex}
      data-testid="all-day-cell"
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
      onClick={onClick}
    >
      <div className="all-day-cell__list">
        {view.shown.map((entry) => (
          <AllDayEntryView key={entryKey(entry)} entry={entry} lane={lane} />
        ))}
        {view.placeholder ? <div className="all-day-entry all-day-entry--pending" data-testid="pending-create" /> : null}
        {view.hidden.length > 0 ? (
          <div className={`all-day-cell__more${open ? " is-open" : ""}`}>
            <div className="all-day-cell__more-inner">
              {view.hidden.map((entry) => (
                <AllDayEntryView key={entryKey(entry)} entry={entry} lane={lane} />
              ))}
            </div>
          </div>
        ) : null}
        {view.toggleLabel ? (
          <button type="button" className="all-day-cell__toggle" onClick={() => onToggle(cell.day)}>
            {view.toggleLabel}
          </button>
        ) : null}
      </div>
    </div>
  );
}

function entryKey(entry: AllDayEntry): string {
  return entry.kind === "task" ? entry.task._id : `${entry.event.connectionId}:${entry.event.calendarId}:${entry.event.eventId}`;
}

function allDayName(start: number | undefined): string {
  if (start === undefined) return "終日";
  const day = new Date(start);
  return `${day.getMonth() + 1}月${day.getDate()}日 終日`;
}

function AllDayEntryView({ entry, lane }: { entry: AllDayEntry; lane: AllDayLaneProps }) {
  const { categories, byId, now, callbacks, flashId } = lane;
  const info = useMemo(() => {
    if (entry.kind !== "task") return null;
    const task = entry.task;
    return {
      task,
      displayed: displayedStatus(task, byId),
      overdue: isOverdue(task, now),
      color: colorById(categories, task.categoryId),
      category: categoryById(categories, task.categoryId),
    };
  }, [entry, byId, now, categories]);

  if (entry.kind === "event") {
    return <AllDayEventView event={entry.event} />;
  }
  if (!info) return null;
  const { task, displayed, overdue, color, category } = info;
  const classes = ["all-day-entry"];
  if (overdue) classes.push("is-overdue");
  if (displayed === "done") classes.push("is-done");
  if (displayed === "carried") classes.push("is-carried");
  if (flashId === task._id) classes.push("is-flashing");
  const style: Record<string, string> = {};
  // Overdue reads first: its own tint wins over the category's.
  if (color && !overdue) style.background = `${color}33`;
  if (flashId === task._id) style["--flash-color"] = color ? `${color}99` : "var(--color-flash)";
  return (
    <div
      className={classes.join(" ")}
      style={style}
      draggable
      data-testid="all-day-task"
      data-task-id={task._id}
      onDragStart={(event) => {
        const rect = event.currentTarget.getBoundingClientRect();
        event.dataTransfer.setData(TASK_DRAG_TYPE, encodeTaskDragPayload({ id: task._id, grabOffsetY: event.clientY - rect.top }));
        event.dataTransfer.effectAllowed = "move";
      }}
      onClick={(event) => {
        event.stopPropagation();
        callbacks.onOpenTask?.(task);
      }}
      role="button"
      tabIndex={0}
      aria-label={`${task.title}、${allDayName(task.scheduledStart)}`}
      onKeyDown={(event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        callbacks.onOpenTask?.(task);
      }}
    >
      {category ? <span className="all-day-entry__icon">{category.emoji ? <CategoryEmoji category={category} size={14} /> : <span className="all-day-entry__dot" style={{ background: category.color }} />}</span> : null}
      <span className="all-day-entry__title">
        {overdue ? "! " : ""}
        {task.title}
      </span>
      {task.continuedToTaskId ? (
        <span className="all-day-entry__chain" role="img" aria-label="続きあり" title="続きあり">
          <CarryOverIcon size={10} />
        </span>
      ) : null}
      {task.continuedFromTaskId ? (
        <span className="all-day-entry__chain" role="img" aria-label="続き" title="続き">
          <ContinueIcon size={10} />
        </span>
      ) : null}
    </div>
  );
}

function AllDayEventView({ event }: { event: AllDayGoogleEvent }) {
  const openLink = useOpenEventLink();
  const { background, border } = eventColours(event);
  const classes = ["all-day-entry", "all-day-entry--event"];
  if (event.status === "tentative") classes.push("is-tentative");
  return (
    <button
      type="button"
      className={classes.join(" ")}
      style={{ background, border: `1.5px solid ${border}` }}
      title={eventTooltip(event)}
      aria-label={eventLabel(event)}
      data-testid="all-day-event"
      onClick={() => openLink(event)}
    >
      <EventEmoji event={event} />
      <span className="all-day-entry__title">{event.title}</span>
      {event.htmlLink ? <ExternalLinkIcon /> : null}
    </button>
  );
}
