import { describe, expect, it } from "vitest";
import type { PlanRow } from "../../domain/workSpans";
import { minutesText, planLine, planSummary } from "./planSummary";

const day = (date: number) => new Date(2025, 5, date).getTime();
const row = (date: number, categoryId: string | undefined, plannedMin: number, actualMin: number, count = 1): PlanRow => ({
  day: day(date),
  plannedMin,
  actualMin,
  count,
  ...(categoryId ? { categoryId } : {}),
});

describe("planned against actual in the completed view", () => {
  const rows = [row(2, undefined, 30, 30), row(2, "work", 60, 100), row(3, "work", 60, 50), row(3, "home", 30, 20)];

  it.each([
    ["all", { plannedMin: 180, actualMin: 200, count: 4 }, "見積もりより平均 11% 長い", ["", "home", "work"], [["2025-6-2", 90, 130], ["2025-6-3", 90, 70]]],
    ["work", { plannedMin: 120, actualMin: 150, count: 2 }, "見積もりより平均 25% 長い", ["work"], [["2025-6-2", 60, 100], ["2025-6-3", 60, 50]]],
    ["home", { plannedMin: 30, actualMin: 20, count: 1 }, "見積もりより平均 33% 短い", ["home"], [["2025-6-3", 30, 20]]],
    ["none", { plannedMin: 30, actualMin: 30, count: 1 }, "見積もりどおり", [""], [["2025-6-2", 30, 30]]],
    ["gone", { plannedMin: 0, actualMin: 0, count: 0 }, null, [], []],
  ])("with the filter %s", (filter, total, ratioText, categories, days) => {
    const summary = planSummary(rows, filter);
    expect(summary.total).toEqual(total);
    expect(summary.ratioText).toBe(ratioText);
    expect(summary.byCategory.map((category) => category.categoryId ?? "")).toEqual(categories);
    expect([...summary.byDay].map(([key, sum]) => [key, sum.plannedMin, sum.actualMin])).toEqual(days);
  });

  it("narrows to a chosen day", () => {
    const summary = planSummary(rows, "all", day(3));
    expect([summary.total, summary.ratioText, summary.byCategory.map((category) => category.categoryId)]).toEqual([
      { plannedMin: 90, actualMin: 70, count: 2 },
      "見積もりより平均 22% 短い",
      ["home", "work"],
    ]);
  });

  it.each([
    [0, "0分"],
    [45, "45分"],
    [59.6, "1時間"],
    [100, "1時間40分"],
    [600, "10時間"],
  ])("%d minutes read %s", (minutes, text) => expect(minutesText(minutes)).toBe(text));

  it("puts plan and actual on one line", () => expect(planLine({ plannedMin: 60, actualMin: 100, count: 1 })).toBe("予定 1時間 · 実績 1時間40分"));
});
