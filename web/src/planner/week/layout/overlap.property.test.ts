import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { PROPERTY_TIMEOUT_MS, propertyChecker } from "../../../testing/properties";
import type { GoogleEvent, Task } from "../../../domain/records";
import {
  GRID_CONFIG,
  ITEM_INSET,
  blockBox,
  dayRange,
  eventKey,
  itemBox,
  layoutWeek,
  layoutWithPreview,
  resizeHandleHeight,
  type Box,
  type DragPreview,
  type GridConfig,
  type PlacedItem,
  type WeekLayout,
  type WeekLayoutInput,
} from ".";
import { at, task, timedEvent } from "./testTasks";

// Pixel sums of fractional minutes are compared with this much slack.
const EPSILON = 1e-6;
const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;

// One week from Sunday 1 June 2025 (Asia/Tokyo, no clock change); items may start two days before
// it and end days after it, so the range's edges clip some of them.
const range = dayRange(at(1, 0), 7);
const fromMs = range.start - 2 * 24 * HOUR_MS;
const toMs = range.start + 8 * 24 * HOUR_MS;

// A few shared instants make identical starts and items that only touch common.
const sharedInstant = fc.constantFrom(at(2, 9), at(2, 10), at(3, 0), at(3, 23, 30), at(4, 12), at(1, 0), at(8, 0));
const minuteInstant = fc.integer({ min: fromMs / MINUTE_MS, max: toMs / MINUTE_MS }).map((minute) => minute * MINUTE_MS);
const start = fc.oneof(sharedInstant, minuteInstant, fc.integer({ min: fromMs, max: toMs }));
const durationMin = fc.oneof(
  fc.constantFrom(0, 1, 2, 15, 30, 60, 120, -5),
  fc.integer({ min: 0, max: 240 }),
  // Overnight and over several days.
  fc.integer({ min: 240, max: 4 * 1440 }),
);
const taskShape = fc.constantFrom("timed", "timed", "timed", "block", "allDay", "noLength");
const eventLengthMs = fc.oneof(
  fc.constantFrom(0, -HOUR_MS, 1_000, 30_000),
  durationMin.map((minutes) => minutes * MINUTE_MS),
  fc.integer({ min: 0, max: 3 * 24 * HOUR_MS }),
);

// Now and then a crowd at one instant, enough to squeeze many sub-columns into the narrowest column.
const crowd = fc.oneof(
  { weight: 3, arbitrary: fc.constant([]) },
  {
    weight: 1,
    arbitrary: fc
      .tuple(sharedInstant, fc.array(fc.integer({ min: 1, max: 300 }), { minLength: 2, maxLength: 80, size: "max" }))
      .map(([from, lengths]) => lengths.map((minutes) => ["timed", from, minutes] as const)),
  },
);
const tasks = fc
  .tuple(fc.array(fc.tuple(taskShape, start, durationMin), { maxLength: 40 }), crowd)
  .map(([scattered, crowded]) => [...scattered, ...crowded])
  .map((specs) =>
    specs.map(([shape, from, minutes], index): Task => {
      const id = `t${index}`;
      if (shape === "block") return task(id, from, minutes, { kind: "block" });
      if (shape === "allDay") return task(id, from, minutes, { allDay: true });
      return task(id, from, shape === "noLength" ? undefined : minutes);
    }),
  );
const events = fc
  .array(fc.tuple(start, eventLengthMs, fc.boolean()), { maxLength: 12 })
  .map((specs) =>
    specs.map(([from, lengthMs, allDay], index): GoogleEvent =>
      allDay
        ? { ...timedEvent(`e${index}`, 0, 0), allDay: true, startDate: "2025-06-02", endDateExclusive: "2025-06-04" }
        : timedEvent(`e${index}`, from, from + lengthMs),
    ),
  );
const cfg = fc.constantFrom<GridConfig>(GRID_CONFIG, { ...GRID_CONFIG, dayStartHour: 6, dayEndHour: 22 }, { ...GRID_CONFIG, pixelsPerHour: 40 });
const columnWidth = fc.oneof(fc.integer({ min: 100, max: 400 }), fc.double({ min: 100, max: 400, noNaN: true }));

interface Week {
  input: WeekLayoutInput;
  columnWidth: number;
  preview: DragPreview | null;
}
const week: fc.Arbitrary<Week> = fc
  .record({ tasks, events, cfg, columnWidth, previewIndex: fc.nat(60), previewStart: start, previewDuration: durationMin })
  .map(({ tasks, events, cfg, columnWidth, previewIndex, previewStart, previewDuration }) => ({
    input: { tasks, googleEvents: events, range, cfg },
    columnWidth,
    // An index past the list drags nothing.
    preview: previewIndex < tasks.length ? { id: `t${previewIndex}`, start: previewStart, duration: previewDuration } : null,
  }));

const overlaps = (a: PlacedItem, b: PlacedItem) => a.effStart < b.effEnd && b.effStart < a.effEnd;

/** The connected groups of items that share time, found without the layout's sweep. */
function clusters(items: readonly PlacedItem[]): number[] {
  const group = items.map((_, index) => index);
  const root = (index: number): number => (group[index] === index ? index : root(group[index] as number));
  items.forEach((a, i) =>
    items.forEach((b, j) => {
      if (i < j && overlaps(a, b)) group[root(j)] = root(i);
    }),
  );
  return items.map((_, index) => root(index));
}

function outsideColumn(box: Box, dayIndex: number, width: number, dayHeight: number): boolean {
  const left = dayIndex * width + ITEM_INSET;
  const right = (dayIndex + 1) * width - ITEM_INSET;
  return !(
    box.width > 0 &&
    box.height > 0 &&
    box.left >= left - EPSILON &&
    box.left + box.width <= right + EPSILON &&
    box.top >= -EPSILON &&
    box.top + box.height <= dayHeight + EPSILON
  );
}

/** What every laid-out week holds, with or without a gesture's preview: the broken rules, by item. */
function layoutFaults(layout: WeekLayout, { input, columnWidth }: Week): string[] {
  const faults: string[] = [];
  const dayHeight = (input.cfg.dayEndHour - input.cfg.dayStartHour) * input.cfg.pixelsPerHour;
  const usable = columnWidth - 2 * ITEM_INSET;
  if (layout.days.length !== range.count) faults.push(`${layout.days.length} days`);
  layout.days.forEach(({ items, blocks }, dayIndex) => {
    const boxes = items.map((item) => itemBox(item, columnWidth));
    const group = clusters(items);
    items.forEach((item, i) => {
      const box = boxes[i] as Box;
      const name = `day ${dayIndex} ${item.key}`;
      if (item.layout.dayIndex !== dayIndex) faults.push(`${name} is in day ${item.layout.dayIndex}`);
      if (item.entry.kind === "task" && item.entry.task.kind === "block") faults.push(`${name} is a block among the items`);
      if (!(item.col >= 0 && item.col < item.cols)) faults.push(`${name} in sub-column ${item.col} of ${item.cols}`);
      if (outsideColumn(box, dayIndex, columnWidth, dayHeight)) faults.push(`${name} box ${JSON.stringify(box)} outside its column`);
      // Alone in its time: the whole usable width.
      const alone = items.every((other, j) => j === i || !overlaps(item, other));
      if (alone && (item.cols !== 1 || box.width !== usable)) faults.push(`${name} alone but ${box.width} px of ${item.cols}`);
      items.forEach((other, j) => {
        if (j <= i) return;
        const pair = `${name} and ${other.key}`;
        if (group[i] === group[j] && other.cols !== item.cols) faults.push(`${pair}: one cluster, ${item.cols} and ${other.cols} sub-columns`);
        if (!overlaps(item, other)) return;
        // Sharing time: different sub-columns whose boxes do not meet.
        const otherBox = boxes[j] as Box;
        const apart = box.left + box.width <= otherBox.left + EPSILON || otherBox.left + otherBox.width <= box.left + EPSILON;
        if (other.col === item.col || !apart) faults.push(`${pair} share time and sub-column ${item.col}/${other.col}`);
      });
    });
    for (const block of blocks) {
      const name = `day ${dayIndex} block ${block.key}`;
      const box = blockBox(block, columnWidth);
      if (block.layout.dayIndex !== dayIndex) faults.push(`${name} is in day ${block.layout.dayIndex}`);
      if (!(block.entry.kind === "task" && block.entry.task.kind === "block")) faults.push(`${name} is not a block`);
      if (outsideColumn(box, dayIndex, columnWidth, dayHeight) || box.width !== usable) faults.push(`${name} box ${JSON.stringify(box)}`);
    }
  });
  return faults;
}

/** Minutes of [from, to) inside the shown hours of each day of the range. */
function shownMinutes(from: number, to: number, cfg: GridConfig): number {
  let minutes = 0;
  for (let day = 0; day < range.count; day++) {
    const midnight = range.midnights[day] as number;
    const begin = Math.max(from, midnight + cfg.dayStartHour * HOUR_MS);
    const end = Math.min(to, midnight + cfg.dayEndHour * HOUR_MS);
    if (end > begin) minutes += (end - begin) / MINUTE_MS;
  }
  return minutes;
}

/** Each item's segments draw exactly its time inside the range's shown hours: the items that do not. */
function coverageFaults(layout: WeekLayout, { input, preview }: Week): string[] {
  const faults: string[] = [];
  const drawn = new Map<string, PlacedItem[]>();
  for (const day of layout.days) for (const item of [...day.items, ...day.blocks]) drawn.set(item.key, [...(drawn.get(item.key) ?? []), item]);
  const expected = new Map<string, number>();
  for (const entry of input.tasks) {
    if (entry.scheduledStart === undefined || entry.durationMin === undefined || entry.allDay) continue;
    const moved = preview?.id === entry._id;
    const from = moved ? preview.start : entry.scheduledStart;
    const minutes = moved ? preview.duration : entry.durationMin;
    expected.set(entry._id, shownMinutes(from, from + Math.max(0, minutes) * MINUTE_MS, input.cfg));
  }
  for (const event of input.googleEvents) {
    if (event.allDay) continue;
    expected.set(eventKey(event), shownMinutes(event.start, Math.max(event.end, event.start + MINUTE_MS), input.cfg));
  }
  for (const key of drawn.keys()) if (!expected.has(key)) faults.push(`${key} drawn`);
  for (const [key, minutes] of expected) {
    const items = drawn.get(key) ?? [];
    const height = items.reduce((sum, item) => sum + item.layout.height, 0);
    const wanted = (minutes / 60) * input.cfg.pixelsPerHour;
    if (Math.abs(height - wanted) > EPSILON * (1 + items.length)) faults.push(`${key} drawn ${height} px high, not ${wanted}`);
    if (new Set(items.map((item) => item.layout.dayIndex)).size !== items.length) faults.push(`${key} twice in a day`);
  }
  return faults;
}

const check = propertyChecker("week layout", "random weeks");

describe("week layout of arbitrary weeks", () => {
  it("keeps items that share time apart and every box inside its column", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    check(week, (value) => {
      expect(layoutFaults(layoutWeek(value.input), value)).toEqual([]);
    });
  });

  it("draws each item's time inside the range, and nothing for an item without length", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    check(week, (value) => {
      expect(coverageFaults(layoutWeek(value.input), { ...value, preview: null })).toEqual([]);
    });
  });

  it("during a gesture, re-lays the touched columns as a whole new layout would", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    check(week, (value) => {
      const moved = layoutWithPreview(layoutWeek(value.input), value.input, value.preview);
      expect(layoutFaults(moved, value)).toEqual([]);
      expect(coverageFaults(moved, value)).toEqual([]);
      // Equal times may take their sub-columns in another order; the rest is the same.
      const placement = (layout: WeekLayout) =>
        layout.days.map((day) =>
          day.items
            .map(({ key, layout: segment, effStart, effEnd, cols }) => JSON.stringify([key, segment, effStart, effEnd, cols]))
            .sort(),
        );
      expect(placement(moved)).toEqual(placement(layoutWeek(value.input, value.preview)));
    });
  });

  it("gives resize handles of at most 10 px that leave the middle half the segment and 8 px", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    const segment = fc.tuple(fc.double({ min: 0, max: 2304, noNaN: true }), fc.constantFrom(0, 1, 2));
    check(segment, ([height, ends]) => {
      const handle = resizeHandleHeight(height, ends);
      expect(Number.isInteger(handle) && handle >= 0 && handle <= 10).toBe(true);
      if (handle > 0) expect(height - ends * handle).toBeGreaterThanOrEqual(Math.max(8, height / 2));
    });
  });
});
