// The inner ring and the spans beside planned boxes: cut into local days like the fill ring, across a clock change too.
import { afterAll, describe, expect, it } from "vitest";
import type { WorkSpan } from "../../../domain/records";
import { actualIntervals, dayActualArcs, dayRange, spansByDay } from ".";
import { task } from "./testTasks";

// Set before the tables below are built from local times.
const zone = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  process.env.TZ = zone;
});

const HOUR = 3_600_000;
const local = (month: number, day: number, hour = 0, minute = 0) => new Date(2025, month - 1, day, hour, minute).getTime();
const span = (id: string, taskId: string, startedAt: number, endedAt?: number): WorkSpan => {
  const record: WorkSpan = { _id: id, taskId, startedAt, createdAt: 0, updatedAt: 0 };
  if (endedAt !== undefined) record.endedAt = endedAt;
  return record;
};
const pieces = (days: ReturnType<typeof spansByDay>) =>
  days.flatMap((list, day) => list.map((piece) => [day, piece.spanId, (piece.end - piece.start) / 60_000, piece.running]));

describe("spans by day", () => {
  it.each([
    ["across midnight", span("s", "t", local(6, 2, 23), local(6, 3, 1)), local(6, 1), [[1, "s", 60, false], [2, "s", 60, false]]],
    // 30 March: 01:00 to 04:00 local is two real hours.
    ["across the spring change", span("s", "t", local(3, 30, 1), local(3, 30, 4)), local(3, 29), [[1, "s", 120, false]]],
    // 26 October: midnight to 04:00 is five hours, the night before to 01:00 crosses midnight.
    ["across the autumn change", span("s", "t", local(10, 25, 23), local(10, 26, 4)), local(10, 25), [[0, "s", 60, false], [1, "s", 300, false]]],
    ["outside the range", span("s", "t", local(6, 1), local(6, 1, 1)), local(6, 5), []],
  ])("%s", (_name, work, rangeStart, expected) => {
    expect(pieces(spansByDay([work], dayRange(rangeStart, 3), 0))).toEqual(expected);
  });

  it("grows a running span with the clock", () => {
    const range = dayRange(local(6, 2), 2);
    expect(pieces(spansByDay([span("s", "t", local(6, 2, 23, 30))], range, local(6, 3, 0, 10)))).toEqual([[0, "s", 30, true], [1, "s", 10, true]]);
  });
});

describe("inner ring", () => {
  const colours: Record<string, string> = { work: "#aa0000" };
  const tasks = [task("t", local(6, 2, 9), 60, { categoryId: "work" }), task("u", undefined, undefined)];

  it("measures actual time against the day's capacity in the task's colour", () => {
    const range = dayRange(local(6, 1), 3);
    const actual = actualIntervals([span("a", "t", local(6, 2, 9), local(6, 2, 13)), span("b", "u", local(6, 2, 14), local(6, 2, 16))], tasks, (id) => colours[id], "m", 0);
    const blocks = [{ start: local(6, 2, 0), end: local(6, 2, 8) }];
    const arcs = dayActualArcs(actual, blocks, range);
    expect(arcs[0]).toEqual([]);
    // 24 - 8 hours of blocks = 16 capacity; 4 + 2 hours worked.
    expect(arcs[1]?.map((arc) => [arc.color, Number((arc.to - arc.from).toFixed(4))])).toEqual([["#aa0000", 0.25], ["m", 0.125]]);
  });

  it("counts overlapping spans once and a running span to the clock", () => {
    const range = dayRange(local(6, 2), 1);
    const actual = actualIntervals([span("a", "t", local(6, 2, 9), local(6, 2, 11)), span("b", "t", local(6, 2, 10))], tasks, (id) => colours[id], "m", local(6, 2, 12));
    expect(dayActualArcs(actual, [], range)[0]?.[0]?.to).toBeCloseTo(3 / 16);
  });

  it("keeps the day of 23 hours its own capacity", () => {
    const range = dayRange(local(3, 30), 1);
    expect(range.midnights[1]! - range.midnights[0]!).toBe(23 * HOUR);
    const actual = actualIntervals([span("a", "t", local(3, 30, 9), local(3, 30, 17))], tasks, () => undefined, "m", 0);
    expect(dayActualArcs(actual, [], range)[0]?.[0]?.to).toBeCloseTo(0.5);
  });
});
