import { describe, expect, it } from "vitest";
import { dayFillArcs, dayRange, fillIntervals, fillTooltip, arcPath, type FillArc } from ".";
import type { GoogleEvent, Task } from "../../../domain/records";
import { allDayEvent, at, task, timedEvent } from "./testTasks";

const range = dayRange(at(1, 0), 7);
const colours: Record<string, string> = { work: "#aa0000", home: "#00aa00" };
const MUTED = "var(--muted)";

function arcsOfDay(tasks: Task[], events: GoogleEvent[] = [], day = 2): FillArc[] {
  return dayFillArcs(fillIntervals(tasks, events, (id) => colours[id], MUTED), range)[day] ?? [];
}
const work = { categoryId: "work" };
const home = { categoryId: "home" };
const block = (start: number, minutes: number) => task(`b${start}`, start, minutes, { kind: "block" });
const rounded = (arcs: FillArc[]) => arcs.map((arc) => [Number(arc.from.toFixed(4)), Number(arc.to.toFixed(4)), arc.color]);

describe("day fill ring", () => {
  it("is empty without tasks", () => {
    expect(arcsOfDay([])).toEqual([]);
    expect(fillTooltip([])).toBe("この日の埋まり具合0%");
  });

  it.each([
    ["no blocks: 16 hours, 8 hours of tasks fill half", [], 8 * 60, 0.5],
    ["10 hours of blocks leave 14, a 7-hour task fills half", [block(at(3, 0), 300), block(at(3, 19), 300)], 7 * 60, 0.5],
    ["23 hours of blocks leave the 1-hour minimum, 2 hours fill it", [block(at(3, 0), 23 * 60)], 120, 1],
    ["overlapping blocks count once", [block(at(3, 0), 600), block(at(3, 1), 120), block(at(3, 5), 420)], 360, 0.5],
    ["a 5-minute task still shows 0.014", [], 5, 0.014],
  ])("%s", (_name, blocks, minutes, filled) => {
    const arcs = arcsOfDay([...blocks, task("t", at(3, 12), minutes, work)]);
    expect(arcs.length).toBe(1);
    expect(arcs[0]?.to).toBeCloseTo(filled, 10);
  });

  it("reads 100% when full", () => {
    expect(fillTooltip(arcsOfDay([block(at(3, 0), 23 * 60), task("t", at(3, 12), 120, work)]))).toBe("この日の埋まり具合100%");
  });

  it("joins neighbours of one colour and splits around another", () => {
    expect(rounded(arcsOfDay([task("a", at(3, 9), 60, work), task("b", at(3, 10), 60, work)]))).toEqual([[0, 0.125, "#aa0000"]]);
    expect(
      rounded(arcsOfDay([task("a", at(3, 9), 60, work), task("m", at(3, 10), 60, home), task("b", at(3, 11), 60, work)])),
    ).toEqual([
      [0, 0.0625, "#aa0000"],
      [0.0625, 0.125, "#00aa00"],
      [0.125, 0.1875, "#aa0000"],
    ]);
  });

  it("counts overlap once, in the colour of the first", () => {
    expect(rounded(arcsOfDay([task("b", at(3, 10), 120, home), task("a", at(3, 9), 120, work)]))).toEqual([
      [0, 0.125, "#aa0000"],
      [0.125, 0.1875, "#00aa00"],
    ]);
  });

  it("splits 23:00 to 01:00 into an hour on each day", () => {
    const all = dayFillArcs(fillIntervals([task("t", at(3, 23), 120, work)], [], (id) => colours[id], MUTED), range);
    expect(all[2]?.[0]?.to).toBeCloseTo(1 / 16);
    expect(all[3]?.[0]?.to).toBeCloseTo(1 / 16);
  });

  it("cuts the last arc at a full ring", () => {
    const arcs = arcsOfDay([task("a", at(3, 0), 15 * 60, work), task("b", at(3, 15), 120, home)]);
    expect(rounded(arcs)).toEqual([
      [0, 0.9375, "#aa0000"],
      [0.9375, 1, "#00aa00"],
    ]);
  });

  it("leaves out all-day entries, blocks and deleted tasks; events and uncategorised tasks count", () => {
    const arcs = arcsOfDay(
      [
        task("allday", at(3, 0), 600, { allDay: true, ...work }),
        task("gone", at(3, 9), 600, { deletedAt: 1, ...work }),
        task("plain", at(3, 9), 60),
        block(at(3, 20), 60),
      ],
      [allDayEvent("trip", "2025-06-03", "2025-06-04"), timedEvent("meeting", at(3, 12), at(3, 13), "#0000aa"), timedEvent("lunch", at(3, 14), at(3, 15))],
    );
    expect(arcs.map((arc) => arc.color)).toEqual([MUTED, "#0000aa", "#112233"]);
    expect(arcs[2]?.to).toBeCloseTo(3 / 16);
  });

  it("draws arcs clockwise from twelve o'clock, the long way past half, a full ring as a circle", () => {
    expect(arcPath({ from: 0, to: 0.25, color: "x" })).toBe("M 15.000 1.500 A 13.5 13.5 0 0 1 28.500 15.000");
    expect(arcPath({ from: 0, to: 0.75, color: "x" })).toContain(" 0 1 1 ");
    expect(arcPath({ from: 0, to: 1, color: "x" })).toBeNull();
  });
});
