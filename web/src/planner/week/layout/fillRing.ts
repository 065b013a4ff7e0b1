// How full each day is: busy time over the day's free time, as coloured arcs of a ring.

import type { Colour, GoogleEvent, Id, Instant, Task, WorkSpan } from "../../../domain/records";
import { isTimeBlock } from "../../../domain/taskRules";
import { spanEnd } from "../../../domain/workSpans";
import type { DayRange } from "./geometry";

export interface BusyInterval {
  start: Instant;
  end: Instant;
  color: string;
}

export interface BlockInterval {
  start: Instant;
  end: Instant;
}

export interface FillArc {
  from: number;
  to: number;
  color: string;
}

export const MIN_ARC = 0.014;
export const MIN_CAPACITY_MS = 3_600_000;
export const MAX_CAPACITY_MS = 57_600_000;
export const RING_SIZE = 30;
export const RING_STROKE = 3;
export const RING_RADIUS = (RING_SIZE - RING_STROKE) / 2;
export const DATE_DISC_SIZE = RING_SIZE - RING_STROKE * 2 - 2;
/** The inner ring of actual time sits inside the outer one, around a smaller date disc. */
export const INNER_RING_STROKE = 2;
export const INNER_RING_RADIUS = RING_RADIUS - RING_STROKE / 2 - 1 - INNER_RING_STROKE / 2;

export interface FillIntervals {
  busy: BusyInterval[];
  blocks: BlockInterval[];
}

export function fillIntervals(
  tasks: readonly Task[],
  googleEvents: readonly GoogleEvent[],
  categoryColour: (categoryId: Id) => Colour | undefined,
  mutedColour: string,
): FillIntervals {
  const busy: BusyInterval[] = [];
  const blocks: BlockInterval[] = [];
  for (const task of tasks) {
    if (task.deletedAt !== undefined || task.scheduledStart === undefined || task.durationMin === undefined) continue;
    const start = task.scheduledStart;
    const end = start + task.durationMin * 60_000;
    if (isTimeBlock(task)) blocks.push({ start, end });
    else if (!task.allDay) {
      const color = (task.categoryId !== undefined ? categoryColour(task.categoryId) : undefined) ?? mutedColour;
      busy.push({ start, end, color });
    }
  }
  for (const event of googleEvents) {
    if (event.allDay) continue;
    busy.push({ start: event.start, end: event.end, color: event.eventColor ?? event.calendarColor });
  }
  return { busy, blocks };
}

/**
 * Each interval clipped into every day of the range it reaches; days run from one local midnight to the next.
 * `clip` makes the clipped copy.
 */
export function intervalsByDay<T extends BlockInterval>(
  intervals: readonly T[],
  range: DayRange,
  clip: (interval: T, start: Instant, end: Instant) => T,
): T[][] {
  const days: T[][] = Array.from({ length: range.count }, () => []);
  const { midnights } = range;
  const rangeEnd = midnights[range.count] ?? range.start;
  for (const interval of intervals) {
    if (!(interval.end > interval.start) || interval.end <= range.start || interval.start >= rangeEnd) continue;
    let day = firstDayAtOrAfter(midnights, interval.start);
    for (; day < range.count; day++) {
      const from = midnights[day] as number;
      const to = midnights[day + 1] as number;
      if (from >= interval.end) break;
      const start = Math.max(interval.start, from);
      const end = Math.min(interval.end, to);
      if (end > start) (days[day] as T[]).push(clip(interval, start, end));
    }
  }
  return days;
}

export interface SpanPiece extends BlockInterval {
  spanId: Id;
  taskId: Id;
  running: boolean;
}

/** Each span cut at the local midnights it crosses, as the ring cuts tasks; a running span reaches `now`. */
export function spansByDay(spans: readonly WorkSpan[], range: DayRange, now: Instant): SpanPiece[][] {
  const pieces = spans.map((span) => ({
    spanId: span._id,
    taskId: span.taskId,
    running: span.endedAt === undefined,
    start: span.startedAt,
    end: spanEnd(span, now),
  }));
  return intervalsByDay(pieces, range, (piece, start, end) => ({ ...piece, start, end }));
}

/** The day that holds `instant` (0 for instants before the range). */
function firstDayAtOrAfter(midnights: readonly Instant[], instant: Instant): number {
  let low = 0;
  let high = midnights.length - 2;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if ((midnights[middle] as number) <= instant) low = middle;
    else high = middle - 1;
  }
  return Math.max(0, low);
}

function compareIntervals(a: BlockInterval, b: BlockInterval): number {
  return a.start - b.start || a.end - b.end;
}

/** The day's length less its blocks' union, kept within 1 to 16 hours. */
export function dayCapacity(dayLengthMs: number, blocks: BlockInterval[]): number {
  blocks.sort(compareIntervals);
  let cursor = Number.NEGATIVE_INFINITY;
  let blocked = 0;
  for (const block of blocks) {
    const from = Math.max(block.start, cursor);
    if (block.end > from) blocked += block.end - from;
    cursor = Math.max(cursor, block.end);
  }
  return Math.min(MAX_CAPACITY_MS, Math.max(MIN_CAPACITY_MS, dayLengthMs - blocked));
}

export interface ColourRun {
  color: string;
  length: number;
}

/** Busy time counted once, in the colour of the interval that began first; neighbours of one colour merge. */
export function colourRuns(dayStart: Instant, busy: BusyInterval[]): ColourRun[] {
  busy.sort(compareIntervals);
  const runs: ColourRun[] = [];
  let cursor = dayStart;
  for (const interval of busy) {
    const from = Math.max(interval.start, cursor);
    if (interval.end <= from) continue;
    const last = runs[runs.length - 1];
    if (last && last.color === interval.color) last.length += interval.end - from;
    else runs.push({ color: interval.color, length: interval.end - from });
    cursor = interval.end;
  }
  return runs;
}

export function fillArcs(runs: readonly ColourRun[], capacityMs: number): FillArc[] {
  const arcs: FillArc[] = [];
  let total = 0;
  for (const run of runs) {
    let fraction = Math.max(MIN_ARC, run.length / capacityMs);
    if (total + fraction > 1) fraction = 1 - total;
    if (fraction <= 0) break;
    arcs.push({ from: total, to: total + fraction, color: run.color });
    total += fraction;
  }
  return arcs;
}

/** The time really worked, in the colours of the tasks' categories; a running span reaches `now`. */
export function actualIntervals(
  spans: readonly WorkSpan[],
  tasks: readonly Task[],
  categoryColour: (categoryId: Id) => Colour | undefined,
  mutedColour: string,
  now: Instant,
): BusyInterval[] {
  const categoryOf = new Map(tasks.map((task) => [task._id, task.categoryId]));
  return spans.map((span) => {
    const categoryId = categoryOf.get(span.taskId);
    const color = (categoryId !== undefined ? categoryColour(categoryId) : undefined) ?? mutedColour;
    return { start: span.startedAt, end: spanEnd(span, now), color };
  });
}

/** One arc list per day of the range. */
export function dayFillArcs(intervals: FillIntervals, range: DayRange): FillArc[][] {
  return dayArcs(intervals.busy, intervals.blocks, range);
}

/** The inner ring: the day's actual time against the same capacity as the outer ring. */
export function dayActualArcs(actual: readonly BusyInterval[], blocks: readonly BlockInterval[], range: DayRange): FillArc[][] {
  return dayArcs(actual, blocks, range);
}

function dayArcs(busyIntervals: readonly BusyInterval[], blockIntervals: readonly BlockInterval[], range: DayRange): FillArc[][] {
  const busy = intervalsByDay(busyIntervals, range, (interval, start, end) => ({ start, end, color: interval.color }));
  const blocks = intervalsByDay(blockIntervals, range, (_interval, start, end) => ({ start, end }));
  return busy.map((dayBusy, day) => {
    const from = range.midnights[day] as number;
    const to = range.midnights[day + 1] as number;
    return fillArcs(colourRuns(from, dayBusy), dayCapacity(to - from, blocks[day] ?? []));
  });
}

function filledPercent(arcs: readonly FillArc[]): number {
  return Math.round(arcs.reduce((sum, arc) => sum + (arc.to - arc.from), 0) * 100);
}

/** The ring's tooltip; with the inner ring, the day's actual time as well. */
export function fillTooltip(arcs: readonly FillArc[], actual?: readonly FillArc[]): string {
  const planned = `この日の埋まり具合${filledPercent(arcs)}%`;
  return actual ? `${planned}、実績${filledPercent(actual)}%` : planned;
}

/** An SVG path for one arc, clockwise from twelve o'clock; null when it is drawn as a full circle. */
export function arcPath(arc: FillArc, centre = RING_SIZE / 2, radius = RING_RADIUS): string | null {
  const sweep = (arc.to - arc.from) * 360;
  if (sweep >= 359.9) return null;
  const point = (fraction: number) => {
    const angle = fraction * 2 * Math.PI;
    return `${(centre + radius * Math.sin(angle)).toFixed(3)} ${(centre - radius * Math.cos(angle)).toFixed(3)}`;
  };
  return `M ${point(arc.from)} A ${radius} ${radius} 0 ${sweep > 180 ? 1 : 0} 1 ${point(arc.to)}`;
}

/** Arc lists that draw the same, so a ring can skip redrawing. */
export function sameArcs(a: readonly FillArc[], b: readonly FillArc[]): boolean {
  return a.length === b.length && a.every((arc, index) => {
    const other = b[index] as FillArc;
    return arc.from === other.from && arc.to === other.to && arc.color === other.color;
  });
}
