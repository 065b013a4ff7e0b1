// The continuous row of day columns: sticky headings with the all-day lane, the time axis, and the
// timed items drawn from the layout, back to front.

import { memo, useEffect, useMemo, useRef, useState, type MouseEvent, type MutableRefObject, type PointerEvent as ReactPointerEvent } from "react";
import type { CategoryMap } from "../../domain/categories";
import { categoryById, colorById } from "../../domain/categories";
import { DEFAULT_DURATION_MIN, type GoogleEvent, type Instant, type Task, type WorkSpan } from "../../domain/records";
import { displayedStatus, isOverdue, isTimeBlock, tasksById } from "../../domain/taskRules";
import { formatHourLabel, formatInstantTime, localPreferences, showsActualRing, usePreference, type TimeFormat } from "../../prefs";
import { markFirstDrawn } from "../../shell/drawnMark";
import { CalendarEmojiContext } from "../google/eventLook";
import { AllDayLane } from "./AllDayLane";
import { FillRing } from "./FillRing";
import {
  GRID_CONFIG,
  GUTTER_WIDTH,
  HOUR_LABEL_RISE,
  actualBars,
  actualIntervals,
  dayActualArcs,
  dayIndexOf,
  pendingAllDayDay,
  pendingCreateBox,
  allDayCells,
  blockBox,
  chainLabels,
  chipBox,
  dayFillArcs,
  fillIntervals,
  itemBox,
  layoutWeek,
  layoutWithPreview,
  nowLine,
  taskBoxEdges,
  type ActualBar,
  type DayLayout,
  type DayRange,
  type DragPreview,
  type PendingCreate,
  type PlacedItem,
} from "./layout";
import { BlockChipView, EventItem, TaskItem, type ItemActions, type TaskLook } from "./TimedItem";
import { useColumnWidth } from "./useColumnWidth";
import { useGridScroll } from "./useGridScroll";
import { useItemGestures } from "./useItemGestures";
import type { BoardApi, WeekGridCallbacks } from "./weekGridContract";
import "./week-grid.css";

export interface WeekGridProps {
  tasks: readonly Task[];
  allTasks: readonly Task[];
  weekStart: Instant;
  days: number;
  now: Instant;
  pendingCreate: PendingCreate | null;
  googleEvents: readonly GoogleEvent[];
  /** Custom calendar pictures by `googleCalendarId`. */
  calendarEmojiSvgById?: ReadonlyMap<string, string>;
  categories: CategoryMap;
  /** The actual work, drawn beside the planned boxes and as the rings' inner ring. */
  workSpans: readonly WorkSpan[];
  callbacks: WeekGridCallbacks;
  /** The task whose work is being timed. */
  runningTaskId?: string | undefined;
  onVisibleDateChange(date: Instant): void;
  boardApi: MutableRefObject<BoardApi | null>;
}

const cfg = GRID_CONFIG;
const DAY_HEIGHT = (cfg.dayEndHour - cfg.dayStartHour) * cfg.pixelsPerHour;
const WEEKDAYS = "日月火水木金土";

export function WeekGrid(props: WeekGridProps) {
  const { tasks, allTasks, now, googleEvents, categories, callbacks, pendingCreate, workSpans } = props;
  const format = usePreference(localPreferences().timeFormat);
  const actualRingChoice = usePreference(localPreferences().actualRing);
  const scroller = useRef<HTMLDivElement>(null);
  const daysArea = useRef<HTMLDivElement>(null);
  const header = useRef<HTMLDivElement>(null);

  const { columnWidth, measured, resizeAnchor, startColumnResize, resetColumnWidth } = useColumnWidth(scroller);
  const { range, scrollLeft, flashId, onScroll } = useGridScroll({
    scroller,
    header,
    weekStart: props.weekStart,
    days: props.days,
    now,
    cfg,
    columnWidth,
    measured,
    resizeAnchor,
    onVisibleDateChange: props.onVisibleDateChange,
    boardApi: props.boardApi,
  });
  const [preview, setPreview] = useState<DragPreview | null>(null);

  const layoutInput = useMemo(() => ({ tasks, googleEvents, range, cfg }), [tasks, googleEvents, range]);
  useEffect(() => {
    if (tasks.length > 0) markFirstDrawn("planner");
  }, [tasks.length]);
  const baseLayout = useMemo(() => layoutWeek(layoutInput), [layoutInput]);
  const layout = useMemo(() => layoutWithPreview(baseLayout, layoutInput, preview), [baseLayout, layoutInput, preview]);
  const intervals = useMemo(
    () => fillIntervals(tasks, googleEvents, (id) => colorById(categories, id), "var(--color-muted)"),
    [tasks, googleEvents, categories],
  );
  const arcs = useMemo(() => dayFillArcs(intervals, range), [intervals, range]);
  const showActual = showsActualRing(actualRingChoice, workSpans.length > 0);
  const actualArcs = useMemo(
    () =>
      showActual
        ? dayActualArcs(actualIntervals(workSpans, allTasks, (id) => colorById(categories, id), "var(--color-muted)", now), intervals.blocks, range)
        : null,
    [showActual, workSpans, allTasks, categories, now, intervals, range],
  );
  const byId = useMemo(() => tasksById(allTasks), [allTasks]);

  const [allDayDropOver, setAllDayDropOver] = useState<number | null>(null);
  const gestures = useItemGestures({ daysArea, range, columnWidth, cfg, callbacks, setPreview, setAllDayDropOver });

  const callbacksRef = useRef(callbacks);
  callbacksRef.current = callbacks;
  const actions = useMemo<ItemActions>(
    () => ({
      startMove: gestures.startMove,
      startResize: gestures.startResize,
      open: (task: Task) => callbacksRef.current.onOpenTask?.(task),
      ...(callbacks.onDone
        ? {
            toggleDone(task: Task, displayedDone: boolean) {
              if (displayedDone) callbacksRef.current.onReopen?.(task._id);
              else callbacksRef.current.onDone?.(task._id);
            },
          }
        : {}),
      ...(callbacks.onStartWork
        ? {
            startWork: (task: Task) => callbacksRef.current.onStartWork?.(task._id),
            stopWork: (task: Task) => callbacksRef.current.onStopWork?.(task._id),
          }
        : {}),
    }),
    [gestures.startMove, gestures.startResize, callbacks.onDone, callbacks.onStartWork],
  );

  const todayIndex = dayIndexOf(range, now);
  const line = nowLine(now, range, cfg);
  const width = range.count * columnWidth;
  const cells = useMemo(() => allDayCells(tasks, googleEvents, range), [tasks, googleEvents, range]);

  return (
    <CalendarEmojiContext.Provider value={props.calendarEmojiSvgById ?? NO_EMOJI_SVGS}>
      <div className="week-grid" ref={scroller} onScroll={onScroll} data-testid="week-grid" style={{ ["--col-width" as string]: `${columnWidth}px` }}>
        <div className="week-grid__canvas" style={{ width: GUTTER_WIDTH + width }}>
          <div className="week-grid__head" ref={header}>
            <div className="week-grid__head-row">
              <div className="week-grid__corner" />
              <div className="week-grid__headings" style={{ width }}>
                {range.midnights.slice(0, range.count).map((day, index) => (
                  <DayHeading
                    key={day}
                    day={day}
                    index={index}
                    width={columnWidth}
                    today={index === todayIndex}
                    arcs={arcs[index] ?? NO_ARCS}
                    actualArcs={actualArcs ? (actualArcs[index] ?? NO_ARCS) : undefined}
                    onResizeStart={startColumnResize}
                    onResetWidth={resetColumnWidth}
                  />
                ))}
              </div>
            </div>
            <AllDayLane
              cells={cells}
              range={range}
              columnWidth={columnWidth}
              scrollLeft={scrollLeft}
              categories={categories}
              byId={byId}
              now={now}
              pendingAllDayDay={pendingAllDayDay(pendingCreate)}
              dropOver={allDayDropOver}
              setDropOver={setAllDayDropOver}
              flashId={flashId}
              callbacks={callbacks}
            />
          </div>
          <div className="week-grid__body" style={{ height: DAY_HEIGHT }}>
            <TimeAxis format={format} />
            <div
              className="week-grid__days"
              ref={daysArea}
              style={{ width }}
              onDragOver={gestures.onGridDragOver}
              onDrop={gestures.onGridDrop}
            >
              <DayColumns range={range} columnWidth={columnWidth} todayIndex={todayIndex} onSlotClick={gestures.onSlotClick} />
              {layout.days.map((day, index) => (
                <DayItems
                  key={range.midnights[index]}
                  blocks={day.blocks}
                  items={day.items}
                  chips={day.chips}
                  columnWidth={columnWidth}
                  categories={categories}
                  byId={byId}
                  now={now}
                  format={format}
                  flashId={flashId}
                  draggingId={preview?.id ?? null}
                  runningTaskId={props.runningTaskId}
                  actions={actions}
                />
              ))}
              <ActualBars spans={workSpans} days={layout.days} range={range} columnWidth={columnWidth} byId={byId} now={now} format={format} />
              {pendingCreate ? <PendingPlaceholder pending={pendingCreate} range={range} columnWidth={columnWidth} format={format} /> : null}
              {line ? (
                <div className="week-grid__now" style={{ top: line.top, left: line.dayIndex * columnWidth, width: columnWidth }} data-testid="now-line">
                  <span className="week-grid__now-badge">
                    <NowText now={now} format={format} />
                  </span>
                </div>
              ) : null}
            </div>
          </div>
        </div>
      </div>
    </CalendarEmojiContext.Provider>
  );
}

const NO_ARCS: never[] = [];
const NO_EMOJI_SVGS: ReadonlyMap<string, string> = new Map();

const DayHeading = memo(function DayHeading({
  day,
  index,
  width,
  today,
  arcs,
  actualArcs,
  onResizeStart,
  onResetWidth,
}: {
  day: Instant;
  index: number;
  width: number;
  today: boolean;
  arcs: Parameters<typeof FillRing>[0]["arcs"];
  actualArcs: Parameters<typeof FillRing>[0]["arcs"] | undefined;
  onResizeStart: (event: ReactPointerEvent, column: number) => void;
  onResetWidth: (column: number) => void;
}) {
  const date = new Date(day);
  const weekday = date.getDay();
  const classes = ["day-heading"];
  if (today) classes.push("is-today");
  if (weekday === 0) classes.push("is-sunday");
  if (weekday === 6) classes.push("is-saturday");
  return (
    <div className={classes.join(" ")} style={{ left: index * width, width }} data-testid="day-heading">
      {date.getDate() === 1 ? <span className="day-heading__month">{date.getMonth() + 1}月</span> : null}
      <span className="day-heading__weekday">{WEEKDAYS[weekday]}</span>
      <FillRing arcs={arcs} actual={actualArcs}>
        <span className="day-heading__date">{date.getDate()}</span>
      </FillRing>
      <div
        className="day-heading__resize"
        title="ドラッグで1日の幅を調整（ダブルクリックで既定に戻す）"
        onPointerDown={(event) => onResizeStart(event, index)}
        onDoubleClick={() => onResetWidth(index)}
      />
    </div>
  );
});

const TimeAxis = memo(function TimeAxis({ format }: { format: TimeFormat }) {
  const hours = Array.from({ length: cfg.dayEndHour - cfg.dayStartHour }, (_, offset) => cfg.dayStartHour + offset);
  return (
    <div className="week-grid__axis">
      {hours.map((hour, offset) => (
        <span key={hour} className="week-grid__hour" style={{ top: Math.max(0, offset * cfg.pixelsPerHour - HOUR_LABEL_RISE) }}>
          {formatHourLabel(hour, format)}
        </span>
      ))}
    </div>
  );
});

const DayColumns = memo(function DayColumns({
  range,
  columnWidth,
  todayIndex,
  onSlotClick,
}: {
  range: DayRange;
  columnWidth: number;
  todayIndex: number;
  onSlotClick: (event: MouseEvent, dayIndex: number) => void;
}) {
  return (
    <>
      {range.midnights.slice(0, range.count).map((day, index) => (
        <div
          key={day}
          className={`day-column${index === todayIndex ? " is-today" : ""}`}
          style={{ left: index * columnWidth, width: columnWidth }}
          data-testid="day-column"
          onClick={(event) => onSlotClick(event, index)}
        />
      ))}
    </>
  );
});

function taskLook(task: Task, now: Instant, displayed: string, color: string | undefined): TaskLook {
  if (isTimeBlock(task)) return "block";
  if (isOverdue(task, now)) return "overdue";
  if (displayed === "carried") return "carried";
  return color ? "category" : "plain";
}

const DayItems = memo(function DayItems({
  blocks,
  items,
  chips,
  columnWidth,
  categories,
  byId,
  now,
  format,
  flashId,
  draggingId,
  runningTaskId,
  actions,
}: {
  blocks: PlacedItem[];
  items: PlacedItem[];
  chips: { block: PlacedItem; top: number }[];
  columnWidth: number;
  categories: CategoryMap;
  byId: ReadonlyMap<string, Task>;
  now: Instant;
  format: TimeFormat;
  flashId: string | null;
  draggingId: string | null;
  runningTaskId: string | undefined;
  actions: ItemActions;
}) {
  const chipped = new Set(chips.map((chip) => chip.block.key));
  const renderTask = (item: PlacedItem, box: ReturnType<typeof itemBox>, isChipped: boolean) => {
    if (item.entry.kind !== "task") return null;
    const task = item.entry.task;
    const displayed = displayedStatus(task, byId);
    const chain = chainLabels(task, byId, format);
    const color = isTimeBlock(task) ? task.color : colorById(categories, task.categoryId);
    return (
      <TaskItem
        key={`${item.key}:${item.layout.dayIndex}`}
        task={task}
        segment={item.layout}
        box={box}
        effStart={item.effStart}
        effEnd={item.effEnd}
        look={taskLook(task, now, displayed, color)}
        color={color}
        category={isTimeBlock(task) ? undefined : categoryById(categories, task.categoryId)}
        displayedDone={displayed === "done"}
        continuedTo={chain.to}
        continuedFrom={chain.from}
        chipped={isChipped}
        flashing={flashId === task._id}
        dragging={draggingId === task._id}
        running={runningTaskId === task._id}
        format={format}
        actions={actions}
      />
    );
  };
  return (
    <>
      {blocks.map((block) => renderTask(block, blockBox(block, columnWidth), chipped.has(block.key)))}
      {items.map((item) =>
        item.entry.kind === "task" ? (
          renderTask(item, itemBox(item, columnWidth), false)
        ) : (
          <EventItem key={`${item.key}:${item.layout.dayIndex}`} event={item.entry.event} box={itemBox(item, columnWidth)} segment={item.layout} format={format} />
        ),
      )}
      {chips.map((chip) =>
        chip.block.entry.kind === "task" ? (
          <BlockChipView
            key={`chip:${chip.block.key}:${chip.block.layout.dayIndex}`}
            block={chip.block.entry.task}
            box={chipBox(chip, columnWidth)}
            start={chip.block.effStart}
            end={chip.block.effEnd}
            format={format}
            actions={actions}
          />
        ) : null,
      )}
    </>
  );
});

/** What a bar of actual work says: its times, or that it still runs, and whose it is. */
export function actualBarLabel(bar: ActualBar, title: string | undefined, format: TimeFormat): string {
  const end = bar.running ? "作業中" : formatInstantTime(bar.end, format);
  return `実績 ${formatInstantTime(bar.start, format)}〜${end}${title ? `（${title}）` : ""}`;
}

const ActualBars = memo(function ActualBars({
  spans,
  days,
  range,
  columnWidth,
  byId,
  now,
  format,
}: {
  spans: readonly WorkSpan[];
  days: readonly DayLayout[];
  range: DayRange;
  columnWidth: number;
  byId: ReadonlyMap<string, Task>;
  now: Instant;
  format: TimeFormat;
}) {
  const bars = useMemo(
    () => (spans.length === 0 ? [] : actualBars(spans, range, cfg, columnWidth, taskBoxEdges(days, columnWidth), now)),
    [spans, range, columnWidth, days, now],
  );
  return (
    <>
      {bars.map((bar) => {
        const label = actualBarLabel(bar, byId.get(bar.taskId)?.title, format);
        return (
          <div
            key={bar.key}
            className={`actual-bar${bar.running ? " is-running" : ""}`}
            style={{ left: bar.left, top: bar.top, height: bar.height }}
            role="img"
            aria-label={label}
            title={label}
            data-testid="actual-bar"
            data-task-id={bar.taskId}
          />
        );
      })}
    </>
  );
});

function PendingPlaceholder({ pending, range, columnWidth, format }: { pending: PendingCreate; range: DayRange; columnWidth: number; format: TimeFormat }) {
  const box = pendingCreateBox(pending, range, cfg, columnWidth);
  if (!box) return null;
  const end = pending.scheduledStart + (pending.durationMin ?? DEFAULT_DURATION_MIN) * 60_000;
  return (
    <div className="grid-pending" style={{ left: box.left, top: box.top, width: box.width, height: box.height }} data-testid="pending-create">
      {formatInstantTime(pending.scheduledStart, format)}〜{formatInstantTime(end, format)}
    </div>
  );
}

function NowText({ now, format }: { now: Instant; format: TimeFormat }) {
  const text = formatInstantTime(now, format);
  const colon = text.indexOf(":");
  return (
    <>
      {text.slice(0, colon)}
      <span className="week-grid__now-colon">:</span>
      {text.slice(colon + 1)}
    </>
  );
}
