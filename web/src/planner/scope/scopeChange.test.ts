import { describe, expect, it } from "vitest";
import type { Task } from "../../domain/records";
import { scopeChangeDescription } from "./scopeChange";

const at = (month: number, day: number, hour = 0, minute = 0) => new Date(2026, month - 1, day, hour, minute).getTime();

function occurrence(fields: Partial<Task>): Task {
  return { _id: "t1", title: "朝のランニング", status: "open", recurringTaskId: "r1", createdAt: 0, updatedAt: 0, ...fields };
}

describe("scopeChangeDescription", () => {
  it.each([
    ["a move to another day and time", { scheduledStart: at(6, 12, 9), durationMin: 30 }, { scheduledStart: at(6, 13, 10, 15), durationMin: 30, allDay: false }, "24h", "6/12 9:00 → 6/13 10:15"],
    ["the same move in the 12-hour form", { scheduledStart: at(6, 12, 9), durationMin: 30 }, { scheduledStart: at(6, 12, 14), durationMin: 30, allDay: false }, "12h", "6/12 9:00 AM → 6/12 2:00 PM"],
    ["a drop into the all-day lane", { scheduledStart: at(6, 12, 9), durationMin: 30 }, { scheduledStart: at(6, 12), durationMin: 30, allDay: true }, "24h", "6/12 9:00 → 6/12（終日）"],
    ["an all-day entry dropped onto a time", { scheduledStart: at(6, 12), allDay: true }, { scheduledStart: at(6, 14, 8), durationMin: 15, allDay: false }, "24h", "6/12（終日） → 6/14 8:00"],
    ["an all-day entry moved to another day", { scheduledStart: at(6, 12), allDay: true }, { scheduledStart: at(6, 15), durationMin: 15, allDay: true }, "24h", "6/12（終日） → 6/15（終日）"],
    ["a resize from 30 to 45 minutes", { scheduledStart: at(6, 12, 9), durationMin: 30 }, { scheduledStart: at(6, 12, 9), durationMin: 45, allDay: false }, "24h", "長さを45分に変更"],
  ] as const)("describes %s", (_name, task, change, format, expected) => {
    expect(scopeChangeDescription(occurrence(task), change, format)).toBe(expected);
  });
});
