import { describe, expect, it } from "vitest";
import type { RecurringRule } from "../../domain/records";
import { chooseFrequency, initialRecurrence, intervalLabel, isRecurrenceValid, monthlyDayNote, toggleWeekday, withLoadedRule } from "./recurrenceRules";

describe("the recurrence section's rules", () => {
  it("starts daily for an occurrence and none otherwise, on the task's weekday or today's", () => {
    // 2026-06-12 09:00 in Tokyo is a Friday; 2026-06-14 is a Sunday.
    expect(initialRecurrence({ recurringTaskId: "r", scheduledStart: Date.UTC(2026, 5, 12) }, "2026-06-14")).toEqual({ frequency: "daily", interval: 1, weekdays: [5], endDate: "" });
    expect(initialRecurrence({}, "2026-06-14")).toEqual({ frequency: "none", interval: 1, weekdays: [0], endDate: "" });
  });

  it("takes a loaded rule's fields, keeping the weekdays when the rule has none", () => {
    const rule = { freq: "monthly", startDate: 0, endDate: Date.UTC(2026, 7, 31, 14, 59, 59, 999) } as RecurringRule;
    expect(withLoadedRule({ frequency: "daily", interval: 1, weekdays: [3], endDate: "" }, rule)).toEqual({ frequency: "monthly", interval: 1, weekdays: [3], endDate: "2026-08-31" });
    expect(withLoadedRule({ frequency: "daily", interval: 1, weekdays: [3], endDate: "" }, { ...rule, freq: "weekly", interval: 2, weekdays: [1, 4] }).weekdays).toEqual([1, 4]);
  });

  it("clamps a large interval when switching to monthly, and keeps weekdays sorted", () => {
    expect(chooseFrequency({ frequency: "daily", interval: 20, weekdays: [1], endDate: "" }, "monthly").interval).toBe(12);
    expect(chooseFrequency({ frequency: "daily", interval: 20, weekdays: [1], endDate: "" }, "weekly").interval).toBe(20);
    expect(toggleWeekday([1, 5], 3)).toEqual([1, 3, 5]);
    expect(toggleWeekday([1, 3, 5], 3)).toEqual([1, 5]);
  });

  it.each<[string, Parameters<typeof isRecurrenceValid>[0], boolean, boolean]>([
    ["none without a date", { frequency: "none", interval: 1, weekdays: [], endDate: "" }, false, true],
    ["daily without a date", { frequency: "daily", interval: 1, weekdays: [], endDate: "" }, false, false],
    ["weekly with no weekday", { frequency: "weekly", interval: 1, weekdays: [], endDate: "" }, true, false],
    ["weekly with a weekday", { frequency: "weekly", interval: 2, weekdays: [2], endDate: "" }, true, true],
  ])("%s is valid: %s", (_name, state, hasDate, valid) => expect(isRecurrenceValid(state, hasDate)).toBe(valid));

  it("writes the interval and the monthly day", () => {
    expect(intervalLabel(2, "weekly")).toBe("2週ごと");
    expect(intervalLabel(3, "monthly")).toBe("3か月ごと");
    expect(monthlyDayNote(31)).toBe("31日に繰り返します（その日が無い月は月末）");
    expect(monthlyDayNote(28)).toBe("28日に繰り返します");
  });
});
