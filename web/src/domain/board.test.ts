import { describe, expect, it } from "vitest";
import { boardSourceList, deriveBoard, taskWindowRange } from "./board";
import type { Task } from "./records";
import { chainEnd, displayedStatus, isOverdue, scheduleLabel, sortByInboxOrder, tasksById } from "./taskRules";

const at = (month: number, day: number, hour = 0, minute = 0) => new Date(2025, month - 1, day, hour, minute).getTime();
const MINUTE = 60_000;

function task(id: string, fields: Partial<Task> = {}): Task {
  return { _id: id, title: id, status: "open", createdAt: 0, updatedAt: 0, ...fields };
}

describe("isOverdue", () => {
  const allDayToday = task("a", { scheduledStart: at(6, 12), allDay: true });
  const timed = task("t", { scheduledStart: at(6, 12, 9), durationMin: 30 });
  it.each<[string, Task, number, boolean]>([
    ["all-day at 23:59 of its day", allDayToday, at(6, 12, 23, 59), false],
    ["all-day at the next midnight itself", allDayToday, at(6, 13), false],
    ["all-day just after that midnight", allDayToday, at(6, 13) + 1, true],
    ["all-day with a left-over length", { ...allDayToday, durationMin: 5 }, at(6, 12, 12), false],
    ["timed ending exactly now", timed, at(6, 12, 9, 30), false],
    ["timed a moment after its end", timed, at(6, 12, 9, 30) + 1, true],
    ["timed without a length", task("n", { scheduledStart: at(6, 1) }), at(6, 30), false],
    ["done and long past", { ...timed, status: "done" }, at(7, 1), false],
    ["unscheduled", task("u", { durationMin: 10 }), at(7, 1), false],
  ])("%s: %s", (_name, subject, now, expected) => {
    expect(isOverdue(subject, now)).toBe(expected);
  });
});

describe("inbox order and chains", () => {
  it("sorts by inbox order, missing last, ties by creation, stably", () => {
    const tasks = [
      task("e", { createdAt: 5 }),
      task("d", { createdAt: 4 }),
      task("b", { inboxOrder: 1, createdAt: 9 }),
      task("a", { inboxOrder: 1, createdAt: 2 }),
      task("c", { inboxOrder: -3, createdAt: 7 }),
      task("f", { createdAt: 4 }),
    ];
    expect(sortByInboxOrder(tasks).map((t) => t._id)).toEqual(["c", "a", "b", "d", "f", "e"]);
    expect(tasks[0]?._id).toBe("e");
  });

  it("follows a chain to its last task present, and stops a loop at its last new task", () => {
    const a = task("a", { status: "carried", continuedToTaskId: "b" });
    const b = task("b", { status: "carried", continuedToTaskId: "c" });
    const c = task("c", { status: "done" });
    expect(chainEnd(a, tasksById([a, b, c]))).toBe(c);
    expect(chainEnd(a, tasksById([a, b]))).toBe(b);
    const loopA = task("a", { status: "carried", continuedToTaskId: "b" });
    const loopB = task("b", { status: "carried", continuedToTaskId: "a" });
    expect(chainEnd(loopA, tasksById([loopA, loopB]))).toBe(loopB);
  });

  it.each<[string, Task[], string]>([
    ["carried with a done end", [task("a", { status: "carried", continuedToTaskId: "b" }), task("b", { status: "done" })], "done"],
    ["carried with an open end", [task("a", { status: "carried", continuedToTaskId: "b" }), task("b")], "carried"],
    ["carried whose continuation is missing", [task("a", { status: "carried", continuedToTaskId: "x" })], "carried"],
    ["looping chain", [task("a", { status: "carried", continuedToTaskId: "a" })], "carried"],
    ["open", [task("a")], "open"],
  ])("displayed status of a %s", (_name, tasks, expected) => {
    expect(displayedStatus(tasks[0] as Task, tasksById(tasks))).toBe(expected);
  });
});

describe("scheduleLabel", () => {
  it.each<[Task | undefined, "24h" | "12h", string]>([
    [undefined, "24h", ""],
    [task("u"), "24h", "未割り当て"],
    [task("d", { scheduledStart: at(6, 12), allDay: true }), "24h", "6/12終日"],
    [task("t", { scheduledStart: at(6, 12, 9, 5), durationMin: 30 }), "24h", "6/12 9:05"],
    [task("t", { scheduledStart: at(11, 3, 14, 30) }), "12h", "11/3 2:30 PM"],
  ])("%j in %s", (subject, format, expected) => {
    expect(scheduleLabel(subject, format)).toBe(expected);
  });
});

describe("board", () => {
  const now = at(6, 12, 12);
  const tasks = [
    task("inbox-late", { inboxOrder: 2 }),
    task("inbox-first", { inboxOrder: 0 }),
    task("unscheduled-done", { status: "done" }),
    task("unscheduled-carried", { status: "carried" }),
    task("overdue", { scheduledStart: at(6, 11, 9), durationMin: 30 }),
    task("past-done", { status: "done", scheduledStart: at(6, 1, 9), durationMin: 30 }),
    task("past-carried", { status: "carried", scheduledStart: at(6, 1, 9), durationMin: 30 }),
    task("later", { scheduledStart: at(6, 13, 9), durationMin: 30 }),
    task("no-length", { scheduledStart: at(6, 1, 9) }),
    task("block", { kind: "block", scheduledStart: at(6, 12, 7), durationMin: 60 }),
    task("block-unscheduled", { kind: "block" }),
    task("other-kind", { kind: "task", scheduledStart: at(6, 12, 13), durationMin: 5 }),
  ];

  it("puts each task in at most one member, in the source order except the inbox", () => {
    const board = deriveBoard(tasks, now);
    const ids = (list: readonly Task[]) => list.map((t) => t._id);
    expect(ids(board.inbox)).toEqual(["inbox-first", "inbox-late"]);
    expect(ids(board.scheduled)).toEqual(["past-done", "past-carried", "later", "no-length", "other-kind"]);
    expect(ids(board.overdue)).toEqual(["overdue"]);
    expect(ids(board.blocks)).toEqual(["block"]);
    expect(board.all).toBe(tasks);
  });

  it("adds the window only further back than 83 days, over the three months around the visible date", () => {
    const eightyThreeDays = 83 * 86_400_000;
    expect(taskWindowRange(undefined, now)).toBeNull();
    expect(taskWindowRange(now - eightyThreeDays, now)).toBeNull();
    const visible = now - eightyThreeDays - MINUTE;
    const month = new Date(visible).getMonth();
    expect(taskWindowRange(visible, now)).toEqual({
      from: new Date(2025, month - 1, 1).getTime(),
      to: new Date(2025, month + 2, 1).getTime(),
    });
    expect(taskWindowRange(at(1, 15), now)).toEqual({ from: new Date(2024, 11, 1).getTime(), to: at(3, 1) });
  });

  it("follows the live list with the window tasks it lacks, the live version winning", () => {
    const live = [task("a", { title: "live" }), task("b")];
    expect(boardSourceList(live, undefined)).toBe(live);
    expect(boardSourceList(live, [])).toBe(live);
    const merged = boardSourceList(live, [task("old"), task("a", { title: "window" })]);
    expect(merged.map((t) => [t._id, t.title])).toEqual([
      ["a", "live"],
      ["b", "b"],
      ["old", "old"],
    ]);
  });
});
