import { describe, expect, it } from "vitest";
import type { TimeBlock } from "../../domain/records";
import { blockFields, blockLength, draftOfBlock, frequencyText, lengthText, newBlockDraft, scheduleText } from "./blockRules";

const MARCH_15 = new Date(2025, 2, 15).getTime();

const block = (fields: Partial<TimeBlock>): TimeBlock => ({
  _id: "r1",
  userId: "u1",
  kind: "block",
  title: "就寝",
  timeOfDay: "23:00",
  durationMin: 480,
  freq: "daily",
  startDate: MARCH_15,
  active: true,
  createdAt: 1,
  updatedAt: 1,
  ...fields,
});

describe("the schedule of a block", () => {
  it.each<[Partial<TimeBlock>, string]>([
    [{ freq: "daily" }, "毎日"],
    [{ freq: "daily", interval: 3 }, "3日ごと"],
    [{ freq: "monthly" }, "毎月15日"],
    [{ freq: "monthly", interval: 2 }, "2か月ごと15日"],
    [{ freq: "weekly", weekdays: [1, 3, 5] }, "毎週 月・水・金"],
    [{ freq: "weekly", interval: 2, weekdays: [0] }, "隔週 日"],
    [{ freq: "weekly", interval: 3, weekdays: [6, 2] }, "3週ごと 土・火"],
    [{ freq: "weekly" }, "毎週"],
  ])("%j reads %s", (fields, text) => {
    expect(frequencyText(block(fields))).toBe(text);
  });

  it.each<[string, number, string]>([
    ["23:00", 480, "毎日 23:00〜7:00"],
    ["09:00", 1440, "毎日 09:00〜9:00"],
    ["12:15", 45, "毎日 12:15〜13:00"],
  ])("from %s for %d minutes", (timeOfDay, durationMin, text) => {
    expect(scheduleText(block({ timeOfDay, durationMin }))).toBe(text);
  });
});

describe("the length between the two times", () => {
  it.each<[string, string, number, string]>([
    ["23:00", "07:00", 480, "8時間（翌日まで）"],
    ["09:00", "09:00", 1440, "24時間（翌日まで）"],
    ["12:00", "13:30", 90, "1時間30分"],
    ["18:00", "19:00", 60, "1時間"],
    ["23:45", "00:15", 30, "0時間30分（翌日まで）"],
  ])("%s to %s", (start, end, minutes, text) => {
    expect(blockLength(start, end)).toBe(minutes);
    expect(lengthText(start, end)).toBe(text);
  });
});

describe("what a save sends", () => {
  it("sends a new weekly block's fields, the interval of 1 omitted", () => {
    const draft = { ...newBlockDraft("2025-03-15"), title: "  夜ご飯 ", startTime: "19:00", endTime: "20:00" };
    draft.recurrence = { ...draft.recurrence, frequency: "weekly" };
    expect(blockFields(draft)).toEqual({
      title: "夜ご飯",
      color: "#94a3b8",
      durationMin: 60,
      freq: "weekly",
      weekdays: [6],
      timeOfDay: "19:00",
      startDate: MARCH_15,
    });
  });

  it("sends the end date as local midnight plus 86399999 ms, a fixed day length", () => {
    const draft = { ...newBlockDraft("2025-03-01"), title: "睡眠" };
    draft.recurrence = { ...draft.recurrence, interval: 2, endDate: "2025-03-31" };
    expect(blockFields(draft)).toMatchObject({ freq: "daily", interval: 2, endDate: new Date(2025, 2, 31).getTime() + 86_399_999, durationMin: 480 });
  });

  it.each<[string, (draft: ReturnType<typeof newBlockDraft>) => void]>([
    ["an empty title", (draft) => (draft.title = "   ")],
    ["no start date", (draft) => (draft.startDate = "")],
    ["an interval below 1", (draft) => (draft.recurrence.interval = 0)],
    ["a weekly block without weekdays", (draft) => (draft.recurrence = { ...draft.recurrence, frequency: "weekly", weekdays: [] })],
  ])("refuses %s", (_case, spoil) => {
    const draft = { ...newBlockDraft("2025-03-15"), title: "睡眠" };
    draft.recurrence = { ...draft.recurrence };
    spoil(draft);
    expect(blockFields(draft)).toBeNull();
  });

  it("loads a stored block back into the same fields, dropping what the rule does not have", () => {
    const stored = block({ freq: "weekly", weekdays: [1, 3], interval: 2, timeOfDay: "22:30", durationMin: 510, color: "#3b82f6" });
    const draft = draftOfBlock(stored);
    expect(draft.endTime).toBe("07:00");
    expect(blockFields(draft)).toEqual({ title: "就寝", color: "#3b82f6", durationMin: 510, freq: "weekly", interval: 2, weekdays: [1, 3], timeOfDay: "22:30", startDate: MARCH_15 });
    expect(blockFields({ ...draft, recurrence: { ...draft.recurrence, frequency: "daily", interval: 1 } })).not.toHaveProperty("weekdays");
  });
});
