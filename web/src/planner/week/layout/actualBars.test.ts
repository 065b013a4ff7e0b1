import { describe, expect, it } from "vitest";
import type { WorkSpan } from "../../../domain/records";
import { actualBars, dayRange, GRID_CONFIG, layoutWeek, taskBoxEdges } from ".";
import { at, task } from "./testTasks";

const COLUMN = 150;
const span = (id: string, taskId: string, startedAt: number, endedAt?: number): WorkSpan => {
  const record: WorkSpan = { _id: id, taskId, startedAt, createdAt: 0, updatedAt: 0 };
  if (endedAt !== undefined) record.endedAt = endedAt;
  return record;
};

describe("actual bars beside the planned boxes", () => {
  const range = dayRange(at(2, 0), 3);
  // "a" is planned 9:00-10:00 on the first day, alone in its column: its box ends at 147px.
  const tasks = [task("a", at(2, 9), 60), task("b", at(3, 14), 30)];
  const edges = taskBoxEdges(layoutWeek({ tasks, googleEvents: [], range, cfg: GRID_CONFIG }).days, COLUMN);
  const bars = (spans: WorkSpan[], now = at(9, 0)) =>
    actualBars(spans, range, GRID_CONFIG, COLUMN, edges, now).map((bar) => [bar.dayIndex, bar.left, bar.top, bar.height, bar.running]);

  it.each([
    ["at its box's edge, at the real times", [span("s", "a", at(2, 9, 5), at(2, 9, 45))], [[0, 144, 9 * 96 + 8, 64, false]]],
    ["where it ran, also off the planned time", [span("s", "a", at(2, 11), at(2, 11, 30))], [[0, 144, 11 * 96, 48, false]]],
    ["at the column's edge on another day", [span("s", "b", at(2, 9), at(2, 9, 30))], [[0, 144, 9 * 96, 48, false]]],
    ["beside a box in a later column", [span("s", "b", at(3, 14), at(3, 14, 15))], [[1, 294, 14 * 96, 24, false]]],
    ["cut at midnight", [span("s", "a", at(2, 23, 30), at(3, 0, 30))], [[0, 144, 23.5 * 96, 48, false], [1, 294, 0, 48, false]]],
    ["outside the range", [span("s", "a", at(1, 9), at(1, 10))], []],
  ])("%s", (_name, spans, expected) => expect(bars(spans)).toEqual(expected));

  it("grows a running span with the clock and shows one just started", () => {
    const running = [span("s", "a", at(2, 9, 0))];
    expect(bars(running, at(2, 9, 30))).toEqual([[0, 144, 9 * 96, 48, true]]);
    // Started after the clock's last minute: a minute's sliver rather than nothing.
    const [bar] = actualBars([span("s", "a", at(2, 9, 0) + 20_000)], range, GRID_CONFIG, COLUMN, edges, at(2, 9, 0));
    expect([bar?.end, bar?.height]).toEqual([at(2, 9, 1) + 20_000, 3]);
  });
});
