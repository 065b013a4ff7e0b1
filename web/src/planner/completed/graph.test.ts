import { describe, expect, it } from "vitest";
import { categoryMap } from "../../domain/categories";
import type { Category, CompletionMark } from "../../domain/records";
import { buildGraph, dayColour, dayLabel, filterMarks, levelOf, rowLabels, tooltipSide } from "./graph";
import { localMidnight } from "../../domain/localDays";
import { periodBounds } from "./period";

const day = (year: number, month: number, date: number, hour = 0) => new Date(year, month - 1, date, hour).getTime();
const NOW = day(2025, 6, 12, 10); // Thursday
const TODAY = localMidnight(NOW);
const work: Category = { _id: "c-work", name: "仕事", color: "#1d4ed8", createdAt: 1 };
const categories = categoryMap([work]);

function graphOf(marks: CompletionMark[], period: "last-year" | number = "last-year", weekStart: 0 | 1 = 1, now = NOW) {
  return buildGraph(marks, periodBounds(period, now, weekStart), localMidnight(now), weekStart);
}

describe("contribution graph", () => {
  it("starts the last year on a complete column of Mondays and ends today", () => {
    const graph = graphOf([]);
    expect(graph.days[0]).toMatchObject({ start: day(2024, 6, 10), key: "2024-6-10", week: 0, weekday: 0 });
    expect(graph.days.slice(0, 7).map((cell) => [cell.week, cell.weekday])).toEqual([0, 1, 2, 3, 4, 5, 6].map((row) => [0, row]));
    expect(graph.days.at(-1)).toMatchObject({ start: TODAY, week: 52, weekday: 3, future: false });
    expect([graph.days.length, graph.weeks, graph.total, graph.max]).toEqual([368, 53, 0, 0]);
    expect(graph.days.some((cell) => cell.future)).toBe(false);
  });

  it("leaves empty cells before a 1 January off the week start and marks the days after today as future", () => {
    const graph = graphOf([], 2025, 0);
    // 1 January 2025 is a Wednesday: three empty cells above it in the first column.
    expect(graph.days[0]).toMatchObject({ key: "2025-1-1", week: 0, weekday: 3 });
    expect(graph.days.at(-1)).toMatchObject({ key: "2025-12-31", week: 52, weekday: 3, future: true });
    expect(graph.days.filter((cell) => cell.future)).toHaveLength(365 - 163);
    expect(graph.weeks).toBe(53);
    expect(graph.monthLabels[0]).toEqual({ week: 0, month: 1 });
  });

  it.each([
    { name: "a single completion is level 4", counts: [1], levels: [4] },
    { name: "1, 3 and 8 with max 8 are levels 1, 2 and 4", counts: [1, 3, 8], levels: [1, 2, 4] },
  ])("$name", ({ counts, levels }) => {
    const marks = counts.flatMap((count, index) => Array.from({ length: count }, () => ({ at: day(2025, 6, 1 + index, 9) })));
    const graph = graphOf(marks);
    const counted = graph.days.filter((cell) => cell.count > 0);
    expect(counted.map((cell) => [cell.count, cell.level])).toEqual(counts.map((count, index) => [count, levels[index]]));
    expect([graph.total, graph.max]).toEqual([marks.length, Math.max(...counts)]);
  });

  it.each([
    [0, 8, 0],
    [2, 8, 1],
    [6, 8, 3],
    [7, 8, 4],
    [1, 1000, 1],
  ])("level of %i with max %i is %i", (count, max, level) => {
    expect(levelOf(count, max)).toBe(level);
  });

  it("counts only the period: the last moment of today in, the midnight before the first day out", () => {
    const graph = graphOf([{ at: day(2025, 6, 13) - 1 }, { at: day(2024, 6, 10) - 1 }, { at: day(2024, 6, 10) }]);
    expect(graph.total).toBe(2);
    expect([graph.days[0]?.count, graph.days.at(-1)?.count]).toEqual([1, 1]);
  });

  it("drops the first month label when the second is fewer than three columns after it", () => {
    // From Monday 24 June 2024: June at column 0, July at column 1.
    const close = graphOf([], "last-year", 1, day(2025, 6, 26, 10));
    expect(close.monthLabels.slice(0, 2)).toEqual([
      { week: 1, month: 7 },
      { week: 6, month: 8 },
    ]);
    // From Monday 10 June 2024: July starts at column 3, so both stay.
    expect(graphOf([]).monthLabels.slice(0, 2)).toEqual([
      { week: 0, month: 6 },
      { week: 3, month: 7 },
    ]);
  });

  it("names a deleted category カテゴリなし, colours its day with the primary colour, and keeps it out of the filter none", () => {
    const marks: CompletionMark[] = [
      { at: day(2025, 3, 7, 18), categoryId: "c-gone" },
      { at: day(2025, 3, 7, 12), categoryId: "c-gone" },
      { at: day(2025, 3, 7, 9), categoryId: "c-work" },
      { at: day(2025, 3, 8, 9) },
    ];
    const graph = graphOf(marks);
    const march7 = graph.days.find((cell) => cell.key === "2025-3-7")!;
    const march8 = graph.days.find((cell) => cell.key === "2025-3-8")!;
    expect(march7.byCategory).toEqual([
      { categoryId: "c-gone", count: 2 },
      { categoryId: "c-work", count: 1 },
    ]);
    expect(dayLabel(march7, categories)).toBe("3月7日: 3件完了（カテゴリなし 2 / 仕事 1）");
    expect(dayColour(march7, categories)).toBeUndefined();
    expect(dayLabel(march8, categories)).toBe("3月8日: 1件完了");
    expect(dayLabel({ ...march8, count: 0, byCategory: [] }, categories)).toBe("3月8日: 完了なし");
    expect(dayColour({ byCategory: [{ categoryId: "c-work", count: 1 }] }, categories)).toBe("#1d4ed8");
    expect(filterMarks(marks, "none")).toEqual([marks[3]]);
    expect(filterMarks(marks, "c-gone")).toHaveLength(2);
    expect(filterMarks(marks, "all")).toBe(marks);
  });

  it.each([
    { weekStart: 0 as const, rows: [1, 3, 5] },
    { weekStart: 1 as const, rows: [0, 2, 4] },
  ])("row labels 月 水 金 for week start $weekStart", ({ weekStart, rows }) => {
    expect(rowLabels(weekStart)).toEqual([
      { row: rows[0], text: "月" },
      { row: rows[1], text: "水" },
      { row: rows[2], text: "金" },
    ]);
  });

  it.each([
    [1000, 1200, "left"],
    [150, 1200, "right"],
    [600, 1200, "above"],
    [150, 300, "left"],
  ])("a tooltip for a square centred at %i in a window %i wide goes %s", (centre, width, side) => {
    expect(tooltipSide(centre, width)).toBe(side);
  });
});
