import { describe, expect, it } from "vitest";
import type { RecurringRule, Task } from "../../domain/records";
import { initialRecurrence, type RecurrenceState } from "../recurrence/recurrenceRules";
import { planSave, runCalls, type BackendCall, type EditorFields } from "./saveSequence";
import { initialDraft, type ScheduleDraft } from "./scheduleDraft";

// Tests run in Asia/Tokyo: local midnight of 2026-06-12 is 2026-06-11T15:00Z.
const JUNE_12 = Date.UTC(2026, 5, 11, 15);
const HOUR = 3_600_000;

function task(fields: Partial<Task> = {}): Task {
  return { _id: "t", title: "資料を作る", status: "open", createdAt: 0, updatedAt: 0, ...fields };
}

const timed = task({ scheduledStart: JUNE_12 + 9 * HOUR, durationMin: 60, categoryId: "work" });
const fieldsOf = (subject: Task, notes = ""): EditorFields => ({ title: ` ${subject.title} `, notes, categoryId: subject.categoryId });
const none = (subject: Task): RecurrenceState => ({ ...initialRecurrence(subject, "2026-06-12"), frequency: "none" });

const rule: RecurringRule = {
  _id: "r",
  userId: "u",
  title: "朝会",
  timeOfDay: "09:00",
  durationMin: 30,
  freq: "weekly",
  weekdays: [1, 3],
  // First day 2026-06-01, a Monday.
  startDate: Date.UTC(2026, 4, 31, 15) + 9 * HOUR,
  active: true,
  createdAt: 0,
  updatedAt: 0,
};
const occurrence = task({ title: "朝会", scheduledStart: JUNE_12 + 9 * HOUR, durationMin: 30, recurringTaskId: "r" });

function calls(subject: Task, draft: ScheduleDraft, recurrence: RecurrenceState, loaded: RecurringRule | null = null, notes = ""): BackendCall[] {
  const plan = planSave(subject, fieldsOf(subject, notes), draft, recurrence, loaded);
  if (plan.kind !== "calls") throw new Error(`blocked: ${plan.reason}`);
  return plan.calls;
}

describe("the save sequence", () => {
  const update = { name: "tasks.update", args: { id: "t", title: "資料を作る", categoryId: "work" } };

  it.each<[string, Partial<ScheduleDraft>, BackendCall[]]>([
    ["an unchanged task sends only the texts", {}, [update as BackendCall]],
    ["an end before the start runs 23 hours", { startTime: "09:00", endTime: "08:00" }, [update as BackendCall, { name: "tasks.setSchedule", args: { id: "t", scheduledStart: JUNE_12 + 9 * HOUR, durationMin: 23 * 60 } }]],
    ["equal times run 24 hours", { startTime: "09:00", endTime: "09:00" }, [update as BackendCall, { name: "tasks.setSchedule", args: { id: "t", scheduledStart: JUNE_12 + 9 * HOUR, durationMin: 24 * 60 } }]],
    ["a cleared time saves the day as all-day", { allDay: true, startTime: "", endTime: "", endDays: 0 }, [update as BackendCall, { name: "tasks.setSchedule", args: { id: "t", scheduledStart: JUNE_12, allDay: true } }]],
    ["no end time keeps the task's length", { startTime: "13:30", endTime: "" }, [update as BackendCall, { name: "tasks.setSchedule", args: { id: "t", scheduledStart: JUNE_12 + 13.5 * HOUR, durationMin: 60 } }]],
    ["no date sends it to the inbox", { dateStr: "", startTime: "", endTime: "" }, [update as BackendCall, { name: "tasks.setSchedule", args: { id: "t" } }]],
  ])("%s", (_name, change, expected) => {
    expect(calls(timed, { ...initialDraft(timed), ...change }, none(timed))).toEqual(expected);
  });

  describe("a task of a day or more", () => {
    const long = (hours: number) => task({ scheduledStart: JUNE_12 + 9 * HOUR, durationMin: hours * 60, categoryId: "work" });
    const schedule = (subject: Task, durationMin: number, start = subject.scheduledStart): BackendCall => ({ name: "tasks.setSchedule", args: { id: "t", scheduledStart: start!, durationMin } });

    it.each<[string, number, Partial<ScheduleDraft>, BackendCall[]]>([
      ["25 hours, saved unchanged, keeps its length", 25, {}, [update as BackendCall]],
      ["48 hours, saved unchanged, keeps its length", 48, {}, [update as BackendCall]],
      ["25 hours moved to another day keeps its length", 25, { dateStr: "2026-06-15" }, [update as BackendCall, schedule(long(25), 25 * 60, JUNE_12 + 3 * 24 * HOUR + 9 * HOUR)]],
      ["25 hours with its end a day later", 25, { endDays: 2 }, [update as BackendCall, schedule(long(25), 49 * 60)]],
      ["25 hours with its end back on the first day", 25, { endDays: 0 }, [update as BackendCall, schedule(long(25), 60)]],
      ["one hour made to end the next day", 1, { endDays: 1 }, [update as BackendCall, schedule(long(1), 25 * 60)]],
    ])("%s", (_name, hours, change, expected) => {
      const subject = long(hours);
      expect(calls(subject, { ...initialDraft(subject), ...change }, none(subject))).toEqual(expected);
    });

    it("opens with the end's own day and time", () => {
      expect(initialDraft(long(25))).toMatchObject({ startTime: "09:00", endTime: "10:00", endDays: 1 });
      expect(initialDraft(long(48))).toMatchObject({ startTime: "09:00", endTime: "09:00", endDays: 2 });
      expect(initialDraft(task({ scheduledStart: JUNE_12 + 22 * HOUR, durationMin: 180 }))).toMatchObject({ endTime: "01:00", endDays: 1 });
    });
  });

  it("sends trimmed notes, and leaves out blank notes and a missing category", () => {
    const loose = task();
    expect(calls(loose, initialDraft(loose), none(loose), null, "  メモ ")[0]).toEqual({ name: "tasks.update", args: { id: "t", title: "資料を作る", notes: "メモ" } });
    expect(calls(loose, initialDraft(loose), none(loose), null, "   ")[0]).toEqual({ name: "tasks.update", args: { id: "t", title: "資料を作る" } });
  });

  it("a timed task made all-day on another day and an all-day task left alone", () => {
    const allDay = task({ scheduledStart: JUNE_12, allDay: true });
    expect(calls(allDay, initialDraft(allDay), none(allDay))).toHaveLength(1);
    expect(initialDraft(allDay)).toEqual({ dateStr: "2026-06-12", allDay: true, startTime: "", endTime: "", endDays: 0 });
    expect(calls(timed, { dateStr: "2026-06-13", allDay: true, startTime: "", endTime: "", endDays: 0 }, none(timed))[1]).toEqual({
      name: "tasks.setSchedule",
      args: { id: "t", scheduledStart: JUNE_12 + 24 * HOUR, allDay: true },
    });
  });

  it("stops a recurring task's rule once, before sending it back to the inbox", () => {
    const sent = calls(occurrence, { dateStr: "", allDay: false, startTime: "", endTime: "", endDays: 0 }, none(occurrence), rule);
    expect(sent.map((call) => call.name)).toEqual(["tasks.update", "recurring.stopForTask", "tasks.setSchedule"]);
    expect(sent[1]).toEqual({ name: "recurring.stopForTask", args: { taskId: "t" } });
    expect(sent[2]).toEqual({ name: "tasks.setSchedule", args: { id: "t" } });
  });

  it("stops the rule after the time when a dated recurring task is set to none", () => {
    const sent = calls(occurrence, { ...initialDraft(occurrence), startTime: "10:00", endTime: "10:30" }, none(occurrence), rule);
    expect(sent.map((call) => call.name)).toEqual(["tasks.update", "tasks.setSchedule", "recurring.stopForTask"]);
  });

  it.each<[string, Task, RecurrenceState | ((subject: Task) => RecurrenceState), string]>([
    ["a recurring task whose rule still runs", occurrence, (subject) => ({ ...none(subject), frequency: "daily" }), "繰り返しを「なし」にすると戻せます"],
    ["a carried task", task({ scheduledStart: JUNE_12, allDay: true, status: "carried", continuedToTaskId: "c" }), none, "持ち越したタスクは、取り組んだ記録としてその時間に残ります"],
    ["a time block", task({ scheduledStart: JUNE_12, kind: "block" }), none, "タイムブロックは時間を塞ぐための予定なので、日時が必須です"],
  ])("refuses to send %s to the inbox before anything is sent", (_name, subject, recurrence, reason) => {
    const state = typeof recurrence === "function" ? recurrence(subject) : recurrence;
    expect(planSave(subject, fieldsOf(subject), { dateStr: "", allDay: false, startTime: "", endTime: "", endDays: 0 }, state, rule)).toEqual({ kind: "blocked", reason });
  });

  it("makes a task repeat from its saved time, sending the interval only above 1 and the end as the day's last millisecond", () => {
    const recurrence: RecurrenceState = { frequency: "weekly", interval: 1, weekdays: [2, 4], endDate: "2026-07-31" };
    const sent = calls(timed, initialDraft(timed), recurrence);
    expect(sent[1]).toEqual({
      name: "recurring.createFromTask",
      args: { taskId: "t", freq: "weekly", weekdays: [2, 4], endDate: Date.UTC(2026, 6, 30, 15) + 86_400_000 - 1 },
    });
    expect(calls(timed, initialDraft(timed), { ...recurrence, frequency: "daily", interval: 3, endDate: "" })[1]).toEqual({
      name: "recurring.createFromTask",
      args: { taskId: "t", freq: "daily", interval: 3 },
    });
  });

  it("updates the rule with the series' own first day, except a monthly rule, which follows the edited date", () => {
    const weekly: RecurrenceState = { frequency: "weekly", interval: 2, weekdays: [1, 3], endDate: "" };
    const moved = { ...initialDraft(occurrence), dateStr: "2026-06-15", startTime: "10:00", endTime: "09:45" };
    const sent = calls(occurrence, moved, weekly, rule);
    expect(sent.map((call) => call.name)).toEqual(["tasks.update", "tasks.setSchedule", "recurring.update"]);
    expect(sent[2]).toEqual({
      name: "recurring.update",
      args: { id: "r", title: "朝会", durationMin: 1425, timeOfDay: "10:00", startDate: Date.UTC(2026, 4, 31, 15) + 10 * HOUR, freq: "weekly", interval: 2, weekdays: [1, 3] },
    });
    const monthlyAllDay = calls(occurrence, { ...moved, allDay: true, startTime: "", endTime: "", endDays: 0 }, { ...weekly, frequency: "monthly", interval: 1 }, rule);
    expect(monthlyAllDay[2]).toEqual({
      name: "recurring.update",
      args: { id: "r", title: "朝会", durationMin: 0, allDay: true, timeOfDay: "00:00", startDate: JUNE_12 + 3 * 24 * HOUR, freq: "monthly" },
    });
  });

  it("an unchanged recurring task sends its texts and its rule", () => {
    expect(calls(occurrence, initialDraft(occurrence), { frequency: "weekly", interval: 1, weekdays: [1, 3], endDate: "" }, rule).map((call) => call.name)).toEqual([
      "tasks.update",
      "recurring.update",
    ]);
  });
});

describe("running the calls", () => {
  const sequence: BackendCall[] = [
    { name: "tasks.update", args: { id: "t", title: "a" } },
    { name: "tasks.setSchedule", args: { id: "t" } },
    { name: "recurring.stopForTask", args: { taskId: "t" } },
  ];

  it("sends them in order and stops at the first failure with its message", async () => {
    const sent: string[] = [];
    const outcome = await runCalls(sequence, async (call) => {
      sent.push(call.name);
      if (call.name === "tasks.setSchedule") throw new Error("A carried task stays at its time");
      return null;
    });
    expect(sent).toEqual(["tasks.update", "tasks.setSchedule"]);
    expect(outcome).toEqual({ ok: false, message: "A carried task stays at its time", done: 1 });
  });

  it("hands back every answer when all succeed", async () => {
    expect(await runCalls(sequence, async (call) => call.name)).toEqual({ ok: true, results: sequence.map((call) => call.name) });
  });
});
