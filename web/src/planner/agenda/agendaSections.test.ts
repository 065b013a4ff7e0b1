import { describe, expect, it } from "vitest";
import { deriveBoard } from "../../domain/board";
import type { Category, Task } from "../../domain/records";
import { agendaSections, dayHeading } from "./agendaSections";

const at = (day: number, hour: number, minute = 0) => new Date(2025, 5, day, hour, minute).getTime();
const NOW = at(12, 10, 30); // Thursday 12 June 2025, 10:30

let next = 0;
function task(fields: Partial<Task>): Task {
  next += 1;
  return { _id: `t${next}`, title: `task ${next}`, status: "open", createdAt: 1, updatedAt: 1, ...fields };
}

const work: Category = { _id: "c-work", name: "仕事", color: "#1d4ed8", createdAt: 1 };

function sections(tasks: Task[], filter = "all", format: "24h" | "12h" = "24h", categories: Category[] = [work]) {
  return agendaSections(deriveBoard(tasks, NOW), filter, categories, NOW, format).map((section) => ({
    heading: section.heading,
    width: section.timeWidth,
    rows: section.rows.map((row) => `${row.time}|${row.task.title}${row.overdue ? "|!" : ""}${row.done ? "|done" : ""}`),
  }));
}

describe("agenda sections", () => {
  it("lists a past open task without a length as overdue, hides a past done one, and groups the rest by day", () => {
    const result = sections([
      task({ title: "昨日の未完了", scheduledStart: at(11, 9) }),
      task({ title: "昨日の完了", scheduledStart: at(11, 8), durationMin: 30, status: "done" }),
      task({ title: "朝会", scheduledStart: at(12, 9), durationMin: 30 }),
      task({ title: "午後", scheduledStart: at(12, 15), durationMin: 60, status: "done" }),
      task({ title: "終日", scheduledStart: at(13, 0), allDay: true }),
      task({ title: "受信箱", inboxOrder: 1 }),
    ]);
    expect(result).toEqual([
      { heading: "期限切れ", width: 80, rows: ["6/11 9:00|昨日の未完了|!", "9:00|朝会|!"] },
      { heading: "今日 · 6/12 (木)", width: 40, rows: ["15:00|午後|done"] },
      { heading: "6/13 (金)", width: 40, rows: ["終日|終日"] },
      { heading: "時間未指定", width: 40, rows: ["–|受信箱"] },
    ]);
  });

  it("keeps the overdue column narrow when every overdue task is from today, and widens for 12-hour times", () => {
    expect(sections([task({ scheduledStart: at(12, 8), durationMin: 15, title: "a" })], "all", "12h")).toEqual([
      { heading: "期限切れ", width: 64, rows: ["8:00 AM|a|!"] },
    ]);
    expect(sections([task({ scheduledStart: at(10, 20), durationMin: 15, title: "b" })], "all", "12h")[0]!.width).toBe(112);
  });

  it("filters by category, and a filter whose category is gone shows everything", () => {
    const tasks = [task({ title: "w", categoryId: "c-work", scheduledStart: at(12, 12) }), task({ title: "p", scheduledStart: at(12, 13) })];
    expect(sections(tasks, "c-work")[0]!.rows).toEqual(["12:00|w"]);
    expect(sections(tasks, "c-work", "24h", [])[0]!.rows).toEqual(["12:00|w", "13:00|p"]);
  });

  it("shows a carried task as done once its chain ends done, and leaves time blocks out", () => {
    const end = task({ title: "続き", scheduledStart: at(12, 16), status: "done" });
    const carried = task({ title: "元", scheduledStart: at(12, 11), status: "carried", continuedToTaskId: end._id });
    const block = task({ title: "睡眠", kind: "block", scheduledStart: at(12, 22), durationMin: 60 });
    expect(sections([carried, end, block])[0]!.rows).toEqual(["11:00|元|done", "16:00|続き|done"]);
  });

  it("badges both ends of a carry-over: 持ち越し while the chain is open, 続き once it is done, an empty label for a lost link", () => {
    const badges = (tasks: Task[]) =>
      agendaSections(deriveBoard(tasks, NOW), "all", [], NOW, "24h").flatMap((section) =>
        section.rows.map((row) => [row.task.title, row.continuedTo, row.continuedFrom]),
      );
    const carried = task({ _id: "a", title: "A", scheduledStart: at(12, 11), durationMin: 60, status: "carried", continuedToTaskId: "b" });
    const continuation = task({ _id: "b", title: "B", scheduledStart: at(14, 9), durationMin: 60, continuedFromTaskId: "a" });
    expect(badges([carried, continuation])).toEqual([
      ["A", "持ち越し6/14 9:00", null],
      ["B", null, "6/12 11:00の続き"],
    ]);
    expect(badges([carried, { ...continuation, status: "done" }])[0]).toEqual(["A", "続き6/14 9:00", null]);
    expect(badges([carried])).toEqual([["A", "持ち越し", null]]);
    const { scheduledStart: _planned, ...unplanned } = continuation;
    expect(badges([unplanned, carried])).toEqual([
      ["A", "持ち越し未割り当て", null],
      ["B", null, "6/12 11:00の続き"],
    ]);
  });

  it("names days with their weekday letter and today's prefix", () => {
    expect(dayHeading(at(15, 0), at(12, 0))).toBe("6/15 (日)");
    expect(dayHeading(at(12, 0), at(12, 0))).toBe("今日 · 6/12 (木)");
  });
});
