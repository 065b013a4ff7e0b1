import { describe, expect, it } from "vitest";
import type { Task, WorkSpan } from "./records";
import {
  categoryHint,
  overrunPercent,
  overrunText,
  planAgainstActual,
  runningMinutes,
  runningSpan,
  startSpan,
  stopSpan,
  totalOf,
} from "./workSpans";

const MIN = 60_000;
const DAY = 86_400_000;
const span = (id: string, taskId: string, startedAt: number, endedAt?: number): WorkSpan => {
  const record: WorkSpan = { _id: id, taskId, startedAt, createdAt: startedAt, updatedAt: startedAt };
  if (endedAt !== undefined) record.endedAt = endedAt;
  return record;
};
const done = (id: string, durationMin: number | undefined, completedAt: number, extra: Partial<Task> = {}): Task => {
  const task: Task = { _id: id, title: id, status: "done", completedAt, createdAt: 0, updatedAt: 0, scheduledStart: completedAt - DAY / 2, ...extra };
  if (durationMin !== undefined) task.durationMin = durationMin;
  return task;
};

describe("one running span", () => {
  it.each([
    ["nothing runs: a span opens", [], ["s-new open"]],
    ["another task runs: it ends now, the new one opens", [span("a", "other", 0)], ["a 0-100", "s-new open"]],
    ["the same task runs: it goes on", [span("a", "t", 0)], ["a open"]],
    ["ended spans stay as they are", [span("a", "other", 0, 50)], ["a 0-50", "s-new open"]],
  ])("%s", (_name, spans, expected) => {
    const after = startSpan(spans, "t", 100, "s-new");
    expect(after.map((s) => `${s._id} ${s.endedAt === undefined ? "open" : `${s.startedAt}-${s.endedAt}`}`)).toEqual(expected);
    expect(after.filter((s) => s.endedAt === undefined)).toHaveLength(1);
    expect(runningSpan(after)?.taskId).toBe("t");
  });

  it("stops at the clock, never before the start, and counts whole minutes", () => {
    expect(stopSpan([span("a", "t", 100)], 40).map((s) => s.endedAt)).toEqual([100]);
    expect(runningSpan(stopSpan([span("a", "t", 0)], 5))).toBeUndefined();
    expect(runningMinutes(span("a", "t", 0), 40 * MIN + 59_999)).toBe(40);
  });
});

describe("planned against actual", () => {
  const day = (n: number) => Date.UTC(2025, 5, n);
  const dayOf = (instant: number) => Math.floor(instant / DAY) * DAY;

  it("sums per completion day and category, with the chain's spans and without tasks lacking either side", () => {
    const carried: Task = { ...done("first", 60, day(1) + 1000), status: "carried", continuedToTaskId: "cont" };
    delete carried.completedAt;
    const tasks = [
      done("a", 60, day(2) + 10 * 3_600_000, { categoryId: "work" }),
      done("b", 30, day(2) + 12 * 3_600_000, { categoryId: "work" }),
      done("cont", 60, day(3) + 3_600_000, { continuedFromTaskId: "first" }),
      done("noPlan", undefined, day(2) + 1000),
      done("noWork", 45, day(2) + 1000),
      done("allDay", 60, day(2) + 1000, { allDay: true }),
    ];
    const spans = [
      span("1", "a", day(2), day(2) + 90 * MIN),
      span("2", "b", day(2), day(2) + 15 * MIN),
      span("3", "first", day(1), day(1) + 50 * MIN),
      span("4", "cont", day(3), day(3) + 40 * MIN),
      span("5", "noPlan", day(2), day(2) + 10 * MIN),
      span("6", "allDay", day(2), day(2) + 10 * MIN),
    ];
    const rows = planAgainstActual(tasks, [...tasks, carried], spans, dayOf, day(4));
    expect(rows).toEqual([
      { day: day(2), categoryId: "work", plannedMin: 90, actualMin: 105, count: 2 },
      { day: day(3), plannedMin: 60, actualMin: 90, count: 1 },
    ]);
    expect(totalOf(rows)).toEqual({ plannedMin: 150, actualMin: 195, count: 3 });
  });

  it.each([
    [{ plannedMin: 100, actualMin: 125, count: 2 }, 25, "見積もりより平均 25% 長い"],
    [{ plannedMin: 60, actualMin: 45, count: 1 }, -25, "見積もりより平均 25% 短い"],
    [{ plannedMin: 60, actualMin: 60.2, count: 1 }, 0, "見積もりどおり"],
    [{ plannedMin: 90, actualMin: 100, count: 1 }, 11, "見積もりより平均 11% 長い"],
  ])("%o reads %d", (sum, percent, text) => {
    expect(overrunPercent(sum)).toBe(percent);
    expect(overrunText(percent)).toBe(text);
  });

  it("has no ratio without anything to compare", () => {
    expect(overrunPercent({ plannedMin: 0, actualMin: 0, count: 0 })).toBeUndefined();
  });

  it("hints by category over the last 90 days, running spans counted to the clock", () => {
    const now = day(200);
    const tasks = [
      done("recent", 60, now - 10 * DAY, { categoryId: "work" }),
      done("old", 60, now - 91 * DAY, { categoryId: "work" }),
      done("other", 60, now - DAY, { categoryId: "home" }),
      done("running", 30, now - 1000, { categoryId: "work" }),
    ];
    const spans = [
      span("1", "recent", now - 10 * DAY, now - 10 * DAY + 90 * MIN),
      span("2", "old", now - 91 * DAY, now - 91 * DAY + 600 * MIN),
      span("3", "other", now - DAY, now - DAY + 30 * MIN),
      span("4", "running", now - 30 * MIN),
    ];
    expect(categoryHint("work", tasks, spans, now)).toEqual({ percent: 33, count: 2 });
    expect(categoryHint("home", tasks, spans, now)).toEqual({ percent: -50, count: 1 });
    expect(categoryHint(undefined, tasks, spans, now)).toBeUndefined();
  });
});
