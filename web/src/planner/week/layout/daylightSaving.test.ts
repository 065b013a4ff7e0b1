// Clock changes: columns are calendar days of 23 or 25 hours, and rings, segments and moves stay with them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { GRID_CONFIG, dayFillArcs, dayIndexOf, dayRange, daySegments, fillIntervals, movePreview } from ".";
import { task } from "./testTasks";

const zone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "Europe/Berlin";
});
afterAll(() => {
  process.env.TZ = zone;
});

// Clocks go forward on Sunday 30 March 2025 and back on Sunday 26 October 2025.
const local = (month: number, day: number, hour = 0) => new Date(2025, month - 1, day, hour).getTime();

describe("across a clock change", () => {
  it("starts every column at a local midnight", () => {
    const range = dayRange(local(3, 24), 14);
    expect(range.midnights[7]! - range.midnights[6]!).toBe(23 * 3_600_000);
    expect(range.midnights.slice(7).every((midnight) => new Date(midnight).getHours() === 0)).toBe(true);
    expect(dayIndexOf(range, local(4, 6, 23))).toBe(13);
    expect(dayIndexOf(range, local(4, 7, 0))).toBe(14);
    expect(dayIndexOf(range, local(3, 23, 23))).toBe(-1);
  });

  it("keeps a day's ring in its own column after the change", () => {
    const range = dayRange(local(3, 24), 14);
    const pastMidnight = task("t", local(4, 2) + 20 * 60_000, 120);
    const arcs = dayFillArcs(fillIntervals([pastMidnight], [], () => undefined, "m"), range);
    expect(arcs.map((day) => day.length)).toEqual([0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0]);
    expect(arcs[9]?.[0]?.to).toBeCloseTo(2 / 16);
  });

  it("draws an item after the change at its clock time", () => {
    const range = dayRange(local(10, 20), 14);
    expect(daySegments(local(10, 27, 9), 60, range, GRID_CONFIG)).toEqual([
      { dayIndex: 7, top: 9 * 96, height: 96, isStart: true, isEnd: true },
    ]);
  });

  it("draws an item that ends in the repeated hour before its clock start with its real length", () => {
    const range = dayRange(local(10, 20), 14);
    // 02:30 summer time for 40 minutes ends at 02:10 winter time.
    const start = Date.UTC(2025, 9, 26, 0, 30);
    expect(new Date(start).getHours()).toBe(2);
    expect(daySegments(start, 40, range, GRID_CONFIG)).toEqual([
      { dayIndex: 6, top: 2.5 * 96, height: 40 * 96 / 60, isStart: true, isEnd: true },
    ]);
  });

  it("moves to the same clock time on a day after the change", () => {
    const range = dayRange(local(10, 20), 14);
    const preview = movePreview({ id: "t", duration: 60, startMinute: 9 * 60, startDayIndex: 0, pressColumn: 0 }, 8, 0, range, GRID_CONFIG);
    expect(preview.start).toBe(local(10, 28, 9));
  });
});
