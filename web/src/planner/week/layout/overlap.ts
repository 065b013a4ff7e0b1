// Side-by-side placement of items that share time, time blocks beneath them, and the blocks' chips.

import { DEFAULT_DURATION_MIN, type GoogleEvent, type Id, type Instant, type Minutes, type Task, type TimedGoogleEvent } from "../../../domain/records";
import { localMidnight } from "../../../domain/localDays";
import { isTimeBlock } from "../../../domain/taskRules";
import {
  BLOCK_CHIP_HEIGHT,
  BLOCK_PROBE_PX,
  ITEM_INSET,
  SUBCOLUMN_GAP,
  dayIndexOf,
  minuteOfDay,
  minutesToPx,
  type DayRange,
  type GridConfig,
} from "./geometry";
import { daySegments, eventDurationMin, isTimedEvent, isTimedTask, type DaySegment } from "./segments";

/** The item a gesture is moving or resizing, drawn at this place instead of its stored one. */
export interface DragPreview {
  id: Id;
  start: Instant;
  duration: Minutes;
}

export type GridEntry = { kind: "task"; task: Task } | { kind: "event"; event: TimedGoogleEvent };

export interface PlacedItem {
  entry: GridEntry;
  /** The task id, or the event's connection, calendar and event ids. */
  key: string;
  layout: DaySegment;
  effStart: Instant;
  effEnd: Instant;
  col: number;
  cols: number;
}

/** A block whose text would sit under an item: its title moves to a chip above it. */
export interface BlockChip {
  block: PlacedItem;
  top: number;
}

export interface DayLayout {
  /** Tasks and timed events, laid out in sub-columns. */
  items: PlacedItem[];
  /** Time blocks, across the whole column beneath the items. */
  blocks: PlacedItem[];
  chips: BlockChip[];
}

export interface WeekLayout {
  days: DayLayout[];
  /** Which columns each key's stored segments are in (a preview leaves this as it was). */
  columnsByKey: ReadonlyMap<string, readonly number[]>;
  tasksById: ReadonlyMap<Id, Task>;
}

export interface WeekLayoutInput {
  tasks: readonly Task[];
  googleEvents: readonly GoogleEvent[];
  range: DayRange;
  cfg: GridConfig;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function eventKey(event: GoogleEvent): string {
  return `${event.connectionId}\u0000${event.calendarId}\u0000${event.eventId}`;
}

function placed(entry: GridEntry, key: string, start: Instant, durationMin: number, input: WeekLayoutInput): PlacedItem[] {
  const effEnd = start + durationMin * 60_000;
  return daySegments(start, durationMin, input.range, input.cfg).map((layout) => ({
    entry,
    key,
    layout,
    effStart: start,
    effEnd,
    col: 0,
    cols: 1,
  }));
}

function taskItems(task: Task, input: WeekLayoutInput, preview: DragPreview | null): PlacedItem[] {
  if (!isTimedTask(task)) return [];
  const moved = preview !== null && preview.id === task._id;
  const start = moved ? preview.start : task.scheduledStart;
  const duration = moved ? preview.duration : task.durationMin;
  return placed({ kind: "task", task }, task._id, start, duration, input);
}

function emptyDay(): DayLayout {
  return { items: [], blocks: [], chips: [] };
}

function compareTimes(a: PlacedItem, b: PlacedItem): number {
  return a.effStart - b.effStart || a.effEnd - b.effEnd;
}

/** Clusters of items that share time (touching ones do not), each item in the first free sub-column. */
export function layoutOverlaps(items: PlacedItem[]): void {
  items.sort(compareTimes);
  let clusterStart = 0;
  let latestEnd = Number.NEGATIVE_INFINITY;
  for (let index = 0; index <= items.length; index++) {
    const item = items[index];
    if (index > clusterStart && (item === undefined || item.effStart >= latestEnd)) {
      assignSubColumns(items, clusterStart, index);
      clusterStart = index;
    }
    if (item !== undefined) latestEnd = index === clusterStart ? item.effEnd : Math.max(latestEnd, item.effEnd);
  }
}

function assignSubColumns(items: PlacedItem[], from: number, to: number): void {
  const columnEnds: number[] = [];
  for (let index = from; index < to; index++) {
    const item = items[index] as PlacedItem;
    let column = 0;
    while (column < columnEnds.length && (columnEnds[column] as number) > item.effStart) column++;
    columnEnds[column] = item.effEnd;
    item.col = column;
  }
  for (let index = from; index < to; index++) (items[index] as PlacedItem).cols = columnEnds.length;
}

function chipTop(block: DaySegment): number {
  const above = block.top - BLOCK_CHIP_HEIGHT;
  return above >= 0 ? above : block.top - BLOCK_CHIP_HEIGHT / 2;
}

function finishDay(day: DayLayout): DayLayout {
  layoutOverlaps(day.items);
  day.blocks.sort(compareTimes);
  day.chips = [];
  for (const block of day.blocks) {
    const top = block.layout.top;
    for (const other of day.items) {
      if (other.layout.top < top + BLOCK_PROBE_PX && other.layout.top + other.layout.height > top) {
        day.chips.push({ block, top: chipTop(block.layout) });
        break;
      }
    }
  }
  return day;
}

function addTo(days: DayLayout[], columns: Map<string, number[]>, items: PlacedItem[], block: boolean): void {
  for (const item of items) {
    const day = days[item.layout.dayIndex];
    if (!day) continue;
    (block ? day.blocks : day.items).push(item);
    const list = columns.get(item.key);
    if (list) list.push(item.layout.dayIndex);
    else columns.set(item.key, [item.layout.dayIndex]);
  }
}

/** Every column's items, blocks and chips; `preview` draws one task at its gesture's place. */
export function layoutWeek(input: WeekLayoutInput, preview: DragPreview | null = null): WeekLayout {
  const days = Array.from({ length: input.range.count }, emptyDay);
  const columns = new Map<string, number[]>();
  const tasksById = new Map<Id, Task>();
  for (const task of input.tasks) {
    tasksById.set(task._id, task);
    addTo(days, columns, taskItems(task, input, preview), isTimeBlock(task));
  }
  for (const event of input.googleEvents) {
    if (!isTimedEvent(event)) continue;
    addTo(days, columns, placed({ kind: "event", event }, eventKey(event), event.start, eventDurationMin(event), input), false);
  }
  for (const day of days) finishDay(day);
  return { days, columnsByKey: columns, tasksById };
}

/**
 * `base` (laid out without a preview) with the preview's task moved: only the columns it leaves or
 * enters are laid out again; the others are `base`'s own objects.
 */
export function layoutWithPreview(base: WeekLayout, input: WeekLayoutInput, preview: DragPreview | null): WeekLayout {
  if (preview === null) return base;
  const task = base.tasksById.get(preview.id);
  if (!task) return base;
  const moved = taskItems(task, input, preview);
  const touched = new Set<number>(base.columnsByKey.get(preview.id) ?? []);
  for (const item of moved) touched.add(item.layout.dayIndex);
  const days = base.days.slice();
  const block = isTimeBlock(task);
  for (const index of touched) {
    const old = base.days[index];
    if (!old) continue;
    const keep = (item: PlacedItem) => item.key !== preview.id;
    const copy = (item: PlacedItem) => ({ ...item });
    days[index] = { items: old.items.filter(keep).map(copy), blocks: old.blocks.filter(keep), chips: [] };
  }
  for (const item of moved) {
    const day = days[item.layout.dayIndex];
    if (day) (block ? day.blocks : day.items).push(item);
  }
  for (const index of touched) {
    const day = days[index];
    if (day) finishDay(day);
  }
  return { ...base, days };
}

/**
 * A task or event in its sub-column. In a crowd of sub-columns narrower than two gaps the gap gives
 * way to half the sub-column, so that no item is drawn zero or less wide.
 */
export function itemBox(item: PlacedItem, columnWidth: number): Box {
  const width = (columnWidth - 2 * ITEM_INSET) / item.cols;
  return {
    left: item.layout.dayIndex * columnWidth + ITEM_INSET + item.col * width,
    top: item.layout.top,
    width: item.cols > 1 ? width - Math.min(SUBCOLUMN_GAP, width / 2) : width,
    height: item.layout.height,
  };
}

/** A time block across the column's usable width. */
export function blockBox(block: PlacedItem, columnWidth: number): Box {
  return {
    left: block.layout.dayIndex * columnWidth + ITEM_INSET,
    top: block.layout.top,
    width: columnWidth - 2 * ITEM_INSET,
    height: block.layout.height,
  };
}

export function chipBox(chip: BlockChip, columnWidth: number): Box {
  return { left: chip.block.layout.dayIndex * columnWidth + 8, top: chip.top, width: columnWidth - 16, height: BLOCK_CHIP_HEIGHT };
}

/** Each handle's height: at most 10 px, leaving the middle at least half the segment and 8 px. */
export function resizeHandleHeight(segmentHeight: number, handleEnds: number): number {
  if (handleEnds <= 0) return 0;
  const middle = Math.max(8, segmentHeight / 2);
  return Math.max(0, Math.min(10, Math.floor((segmentHeight - middle) / handleEnds)));
}

/** The top handle sits on the item's first segment, the bottom one on its last. */
export function segmentHandles(segment: DaySegment): { top: number; bottom: number } {
  const ends = (segment.isStart ? 1 : 0) + (segment.isEnd ? 1 : 0);
  const height = resizeHandleHeight(segment.height, ends);
  return { top: segment.isStart ? height : 0, bottom: segment.isEnd ? height : 0 };
}

/** A task about to be created, drawn as a placeholder until its dialog closes. */
export interface PendingCreate {
  scheduledStart: Instant;
  durationMin?: Minutes;
  allDay?: true;
}

/** The timed placeholder at its start, `durationMin` tall across the usable width; null when all-day or out of range. */
export function pendingCreateBox(pending: PendingCreate | null, range: DayRange, cfg: GridConfig, columnWidth: number): Box | null {
  if (!pending || pending.allDay) return null;
  const dayIndex = dayIndexOf(range, pending.scheduledStart);
  if (dayIndex < 0 || dayIndex >= range.count) return null;
  return {
    left: dayIndex * columnWidth + ITEM_INSET,
    top: minutesToPx(minuteOfDay(pending.scheduledStart) - cfg.dayStartHour * 60, cfg),
    width: columnWidth - 2 * ITEM_INSET,
    height: minutesToPx(pending.durationMin ?? DEFAULT_DURATION_MIN, cfg),
  };
}

/** The day of an all-day placeholder, or null. */
export function pendingAllDayDay(pending: PendingCreate | null): Instant | null {
  return pending?.allDay ? localMidnight(pending.scheduledStart) : null;
}
