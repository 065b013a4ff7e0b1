import { describe, expect, it } from "vitest";
import type { RecurringRule, Task } from "../../domain/records";
import { initialRecurrence } from "../recurrence/recurrenceRules";
import { canSave, offersCarryOver, showsDoneCheckbox } from "./editorRules";
import { initialDraft } from "./scheduleDraft";

function task(fields: Partial<Task> = {}): Task {
  return { _id: "t", title: "片付け", status: "open", createdAt: 0, updatedAt: 0, scheduledStart: 1_750_000_000_000, durationMin: 30, ...fields };
}

describe("the editor's rules", () => {
  const { scheduledStart: _start, durationMin: _length, ...unscheduled } = task();

  it.each<[string, Task, boolean]>([
    ["a scheduled open task", task(), true],
    ["an all-day task", { ...unscheduled, scheduledStart: 1_750_000_000_000, allDay: true }, true],
    ["an unscheduled task", unscheduled, false],
    ["a done task", task({ status: "done" }), false],
    ["a time block", task({ kind: "block" }), false],
    ["a task that already has a continuation", task({ continuedToTaskId: "c" }), false],
  ])("offers 続きを作る for %s: %s", (_name, subject, offered) => {
    expect(offersCarryOver(subject, "edit")).toBe(offered);
  });

  it("offers neither carry-over nor the done checkbox in continuation mode, and no checkbox on a carried task", () => {
    expect(offersCarryOver(task(), "continuation")).toBe(false);
    expect(showsDoneCheckbox(task(), "continuation")).toBe(false);
    expect(showsDoneCheckbox(task({ status: "carried" }), "edit")).toBe(false);
    expect(showsDoneCheckbox(task({ status: "done" }), "edit")).toBe(true);
  });

  it("saves only with a title, loaded notes and, for a recurring task, its loaded rule", () => {
    const plain = task();
    const ready = { title: "片付け", draft: initialDraft(plain), recurrence: initialRecurrence(plain, "2025-06-15"), rule: undefined, notesLoaded: true };
    expect(canSave(plain, ready)).toBe(true);
    expect(canSave(plain, { ...ready, title: "   " })).toBe(false);
    expect(canSave(plain, { ...ready, title: "\u200b\u2060" })).toBe(false);
    expect(canSave(plain, { ...ready, notesLoaded: false })).toBe(false);
    const occurrence = task({ recurringTaskId: "r" });
    expect(canSave(occurrence, ready)).toBe(false);
    expect(canSave(occurrence, { ...ready, rule: { _id: "r" } as RecurringRule })).toBe(true);
    expect(canSave(plain, { ...ready, recurrence: { ...ready.recurrence, frequency: "weekly", weekdays: [] } })).toBe(false);
  });
});
