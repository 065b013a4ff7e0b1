import { describe, expect, it } from "vitest";
import type { Task } from "../../domain/records";
import { activityDayHeading, activityRange, groupActivity, monthsWithEntries } from "./activity";
import { buildGraph } from "./graph";
import { periodBounds, periodEnd } from "./period";

const day = (year: number, month: number, date: number, hour = 0, minute = 0) => new Date(year, month - 1, date, hour, minute).getTime();
const NOW = day(2025, 6, 12, 10);
const BOUNDS = periodBounds("last-year", NOW, 1); // 10 June 2024 to 12 June 2025

let next = 0;
function done(at: number, fields: Partial<Task> = {}): Task {
  next += 1;
  return { _id: `t${next}`, title: `task ${next}`, status: "done", createdAt: 1, updatedAt: at, completedAt: at, ...fields };
}

function withoutCompletedAt(task: Task): Task {
  const { completedAt: _completedAt, ...rest } = task;
  return rest;
}

describe("activity list", () => {
  it("groups newest first by month and day, taking updatedAt when completedAt is missing, with the filter applied", () => {
    const tasks = [
      done(day(2025, 5, 30, 9)),
      done(day(2025, 6, 11, 8), { categoryId: "c-work" }),
      withoutCompletedAt(done(day(2025, 6, 11, 20), { title: "古い記録" })),
      done(day(2025, 6, 12, 7)),
      done(day(2025, 5, 30, 18), { categoryId: "c-gone" }),
    ];
    const shape = (filter: string) =>
      groupActivity(tasks, filter).map((month) => [month.key, month.year, month.month, month.days.map((group) => [group.key, group.entries.map((entry) => entry.task.title)])]);
    expect(shape("all")).toEqual([
      ["2025-6", 2025, 6, [["2025-6-12", ["task 4"]], ["2025-6-11", ["古い記録", "task 2"]]]],
      ["2025-5", 2025, 5, [["2025-5-30", ["task 5", "task 1"]]]],
    ]);
    expect(shape("none")).toEqual([
      ["2025-6", 2025, 6, [["2025-6-12", ["task 4"]], ["2025-6-11", ["古い記録"]]]],
      ["2025-5", 2025, 5, [["2025-5-30", ["task 1"]]]],
    ]);
    expect(groupActivity(tasks, "c-work")[0]?.days[0]?.start).toBe(day(2025, 6, 11));
  });

  it("loads the n newest months with entries, the period's start when there are none, or the selected day", () => {
    const marks = [day(2025, 6, 1, 9), day(2025, 4, 3), day(2025, 1, 20), day(2024, 6, 15)].map((at) => ({ at }));
    const months = monthsWithEntries(buildGraph(marks, BOUNDS, day(2025, 6, 12), 1));
    expect(months.map((month) => month.key)).toEqual(["2025-6", "2025-4", "2025-1", "2024-6"]);
    const end = periodEnd(BOUNDS);
    expect(activityRange(BOUNDS, months, 3, null)).toEqual({ from: day(2025, 1, 1), to: end });
    // The oldest month began before the period: the list stays inside it.
    expect(activityRange(BOUNDS, months, 6, null)).toEqual({ from: BOUNDS.from, to: end });
    expect(activityRange(BOUNDS, [], 3, null)).toEqual({ from: BOUNDS.from, to: end });
    expect(activityRange(BOUNDS, months, 3, day(2025, 4, 3))).toEqual({ from: day(2025, 4, 3), to: day(2025, 4, 4) });
  });

  it.each([
    { start: day(2025, 6, 12), heading: "今日 · 6月12日 (木)" },
    { start: day(2025, 3, 9), heading: "3月9日 (日)" },
  ])("heads a day $heading", ({ start, heading }) => {
    expect(activityDayHeading(start, day(2025, 6, 12))).toBe(heading);
  });
});
