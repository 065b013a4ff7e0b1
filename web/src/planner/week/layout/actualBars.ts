// Where the time really worked is drawn: a narrow bar at the actual times, at the right edge of the
// task's planned box in that day's column, or at the column's edge when the task is planned elsewhere.

import type { Id, Instant, WorkSpan } from "../../../domain/records";
import { spansByDay } from "./fillRing";
import { ITEM_INSET, type DayRange, type GridConfig } from "./geometry";
import { itemBox, type DayLayout } from "./overlap";
import { daySegments } from "./segments";

export const ACTUAL_BAR_WIDTH = 6;
/** A span just started still shows as a sliver. */
export const ACTUAL_BAR_MIN_HEIGHT = 3;

export interface ActualBar {
  key: string;
  spanId: Id;
  taskId: Id;
  dayIndex: number;
  left: number;
  top: number;
  height: number;
  /** The piece of the span in this day. */
  start: Instant;
  end: Instant;
  running: boolean;
}

/** The right edge of each task's box per day column, keyed `taskId:dayIndex`. */
export function taskBoxEdges(days: readonly DayLayout[], columnWidth: number): Map<string, number> {
  const edges = new Map<string, number>();
  for (const day of days) {
    for (const item of day.items) {
      if (item.entry.kind !== "task") continue;
      const box = itemBox(item, columnWidth);
      edges.set(`${item.entry.task._id}:${item.layout.dayIndex}`, box.left + box.width);
    }
  }
  return edges;
}

export function actualBars(
  spans: readonly WorkSpan[],
  range: DayRange,
  cfg: GridConfig,
  columnWidth: number,
  boxEdges: ReadonlyMap<string, number>,
  now: Instant,
): ActualBar[] {
  const bars: ActualBar[] = [];
  // A span started within the clock's minute still shows as running from its start.
  const running = spans.find((span) => span.endedAt === undefined);
  const drawnNow = running ? Math.max(now, running.startedAt + 60_000) : now;
  spansByDay(spans, range, drawnNow).forEach((pieces, dayIndex) => {
    for (const piece of pieces) {
      // A piece lies within one day; its segment handles the hours a clock change adds or drops.
      const segment = daySegments(piece.start, Math.max(piece.end - piece.start, 1) / 60_000, range, cfg).find((part) => part.dayIndex === dayIndex);
      if (!segment) continue;
      const edge = boxEdges.get(`${piece.taskId}:${dayIndex}`) ?? (dayIndex + 1) * columnWidth - ITEM_INSET;
      // Half over the box's edge, half in the gap beside it, clear of the box's corner check.
      const left = Math.min(edge - ACTUAL_BAR_WIDTH / 2, (dayIndex + 1) * columnWidth - ACTUAL_BAR_WIDTH);
      bars.push({
        key: `${piece.spanId}:${dayIndex}`,
        spanId: piece.spanId,
        taskId: piece.taskId,
        dayIndex,
        left,
        top: segment.top,
        height: Math.max(ACTUAL_BAR_MIN_HEIGHT, segment.height),
        start: piece.start,
        end: piece.end,
        running: piece.running,
      });
    }
  });
  return bars;
}
