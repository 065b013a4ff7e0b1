import { describe, expect, it, vi } from "vitest";
import { zonedWallTimeToEpoch } from "../domain/recurrence";
import type { ShellBridge } from "../shell/bridge";
import { DEFAULT_TASK_REMINDERS, formatInstantTime, type DailyReviewSettings, type TaskReminderSettings, type TextStorage } from "../prefs";
import { reminderCandidates, type ReminderEvent, type ReminderTask } from "./candidates";
import { DailyReviewScheduler, REVIEW_BODY, REVIEW_TITLE } from "./dailyReviewScheduler";
import { migrateLegacyReminders } from "./migration";
import { nextReview } from "./nextReview";
import {
  ensureNotificationPermission,
  postNotification,
  shellMainWindow,
  shellNotifications,
  subscribeNotificationClicks,
  type NotificationService,
  type PermissionState,
} from "./notifications";
import { effectiveReminderSettings, sharedTaskNotify } from "./reminderPreferences";
import { TaskReminderScheduler, type TaskReminderInputs } from "./taskReminderScheduler";
import type { SchedulerClock } from "./timers";

const TOKYO = "Asia/Tokyo";
const MIN = 60_000;
const at = (h: number, m: number, day = 14) => zonedWallTimeToEpoch(2026, 12, day, h, m, TOKYO);
const time24 = (instant: number) => formatInstantTime(instant, "24h");
const settings = (fields: Partial<TaskReminderSettings> = {}): TaskReminderSettings => ({ ...DEFAULT_TASK_REMINDERS, ...fields });
/** A field given as undefined is left out. */
type TaskFields = { [K in keyof ReminderTask]?: ReminderTask[K] | undefined } & Pick<ReminderTask, "_id">;
const task = (fields: TaskFields): ReminderTask => {
  const merged: Record<string, unknown> = { title: fields._id, status: "open", scheduledStart: at(9, 0), durationMin: 30, ...fields };
  for (const key of Object.keys(merged)) if (merged[key] === undefined) delete merged[key];
  return merged as unknown as ReminderTask;
};
const meeting: ReminderEvent = { eventId: "ev1", title: "会議", start: at(9, 0), calendarName: "仕事" };

describe("reminderCandidates", () => {
  type Row = [string, ReminderTask[], ReminderEvent[], Partial<TaskReminderSettings>, [string, number, string, string][]];
  const rows: Row[] = [
    [
      "a timed task: start 5 minutes ahead and the end",
      [task({ _id: "a", title: "資料" })],
      [],
      {},
      [
        [`task:a:start:${at(9, 0)}`, at(8, 55), "もうすぐ: 資料", "9:00開始"],
        [`task:a:end:${at(9, 30)}`, at(9, 30), "終了時刻: 資料", "9:30 · 未完了"],
      ],
    ],
    ["lead 0 fires at the start itself", [task({ _id: "a", durationMin: 0 })], [], { startBeforeMin: 0 }, [[`task:a:start:${at(9, 0)}`, at(9, 0), "もうすぐ: a", "9:00開始"]]],
    ["a negative lead from the backend counts as 0", [task({ _id: "a", durationMin: undefined })], [], { startBeforeMin: -10 }, [[`task:a:start:${at(9, 0)}`, at(9, 0), "もうすぐ: a", "9:00開始"]]],
    ["an unusual lead from the backend is used unchanged", [task({ _id: "a", durationMin: 0 })], [], { startBeforeMin: 7 }, [[`task:a:start:${at(9, 0)}`, at(8, 53), "もうすぐ: a", "9:00開始"]]],
    ["a task without duration gets no end reminder", [task({ _id: "a", durationMin: undefined })], [], {}, [[`task:a:start:${at(9, 0)}`, at(8, 55), "もうすぐ: a", "9:00開始"]]],
    ["a block without includeBlocks: nothing", [task({ _id: "b", kind: "block", durationMin: 60 })], [], {}, []],
    ["a block with includeBlocks: its start only", [task({ _id: "b", kind: "block", durationMin: 60 })], [], { includeBlocks: true }, [[`task:b:start:${at(9, 0)}`, at(8, 55), "もうすぐ: b", "9:00開始"]]],
    [
      "an all-day task: midnight minus the lead, no end",
      [task({ _id: "d", scheduledStart: at(0, 0), durationMin: undefined })],
      [],
      {},
      [[`task:d:start:${at(0, 0)}`, at(0, 0) - 5 * MIN, "もうすぐ: d", "0:00開始"]],
    ],
    ["done, carried and inbox tasks: nothing", [task({ _id: "x", status: "done" }), task({ _id: "y", status: "carried" }), task({ _id: "z", scheduledStart: undefined })], [], {}, []],
    ["both switches off: nothing, events included", [task({ _id: "a" })], [meeting], { startEnabled: false, endEnabled: false, gcalEnabled: true }, []],
    ["gcalEnabled alone does nothing for events", [], [meeting], { startEnabled: false, gcalEnabled: true }, []],
    [
      "an event with and without a calendar name",
      [],
      [meeting, { eventId: "ev2", title: "昼食", start: at(12, 0) }],
      { gcalEnabled: true, startBeforeMin: 10 },
      [
        [`gcal:ev1:start:${at(9, 0)}`, at(8, 50), "もうすぐ: 会議", "9:00開始 · 仕事"],
        [`gcal:ev2:start:${at(12, 0)}`, at(11, 50), "もうすぐ: 昼食", "12:00開始"],
      ],
    ],
    [
      "sorted by fire time, ties in list order with events after tasks",
      [task({ _id: "late", scheduledStart: at(10, 0), durationMin: 0 }), task({ _id: "early", scheduledStart: at(8, 30), durationMin: 30 }), task({ _id: "tie", scheduledStart: at(9, 5), durationMin: 0 })],
      [{ eventId: "ev", title: "会議", start: at(9, 5) }],
      { gcalEnabled: true },
      [
        [`task:early:start:${at(8, 30)}`, at(8, 25), "もうすぐ: early", "8:30開始"],
        [`task:early:end:${at(9, 0)}`, at(9, 0), "終了時刻: early", "9:00 · 未完了"],
        [`task:tie:start:${at(9, 5)}`, at(9, 0), "もうすぐ: tie", "9:05開始"],
        [`gcal:ev:start:${at(9, 5)}`, at(9, 0), "もうすぐ: 会議", "9:05開始"],
        [`task:late:start:${at(10, 0)}`, at(9, 55), "もうすぐ: late", "10:00開始"],
      ],
    ],
  ];
  it.each(rows)("%s", (_name, tasks, events, fields, expected) => {
    const found = reminderCandidates(tasks, events, settings(fields), time24);
    expect(found.map((c) => [c.key, c.fireAt, c.title, c.body])).toEqual(expected);
  });

  describe("a running task past its planned length", () => {
    const running = { spanId: "s1", taskId: "a", startedAt: at(9, 10) };
    it.each<[string, ReminderTask[], Partial<TaskReminderSettings>, [string, number, string, string][]]>([
      ["fires at start plus the planned length", [task({ _id: "a", title: "資料", durationMin: 45 })], {}, [[`work:s1:overrun:45`, at(9, 55), "予定の長さを超過: 資料", "45分の予定 · 9:10開始から実行中"]]],
      ["off: nothing", [task({ _id: "a" })], { overrunEnabled: false }, []],
      ["a task without a length: nothing", [task({ _id: "a", durationMin: undefined })], {}, []],
      ["a task already done: nothing", [task({ _id: "a", status: "done" })], {}, []],
      ["a task not in the list: nothing", [task({ _id: "b" })], {}, []],
    ])("%s", (_name, tasks, fields, expected) => {
      const found = reminderCandidates(tasks, [], settings({ startEnabled: false, endEnabled: false, ...fields }), time24, running);
      expect(found.map((c) => [c.key, c.fireAt, c.title, c.body])).toEqual(expected);
    });
  });

  it("shows times in the user's clock format", () => {
    const [start] = reminderCandidates([task({ _id: "a", scheduledStart: at(21, 5) })], [], settings(), (t) => formatInstantTime(t, "12h"));
    expect(start?.body).toBe("9:05 PM開始");
  });
});

describe("nextReview", () => {
  const review = (fields: Partial<DailyReviewSettings> = {}): DailyReviewSettings => ({ enabled: true, timeOfDay: "18:00", skipWeekends: false, ...fields });
  const NY = "America/New_York";
  it.each([
    ["later today", review(), at(9, 0), TOKYO, at(18, 0)],
    ["the current minute already passed by seconds: tomorrow", review(), at(18, 0) + 20_000, TOKYO, at(18, 0, 15)],
    ["exactly at the moment: strictly after, so tomorrow", review(), at(18, 0), TOKYO, at(18, 0, 15)],
    // 2026-12-18 is a Friday.
    ["skip weekends: after Friday's comes Monday's", review({ skipWeekends: true }), at(18, 0, 18), TOKYO, at(18, 0, 21)],
    ["every day: after Friday's comes Saturday's", review(), at(18, 0, 18), TOKYO, at(18, 0, 19)],
    ["a daylight-saving zone keeps the wall time across the change", review({ timeOfDay: "07:30" }), zonedWallTimeToEpoch(2026, 3, 7, 8, 0, NY), NY, zonedWallTimeToEpoch(2026, 3, 8, 7, 30, NY)],
    ["a wall time the spring change skips", review({ timeOfDay: "02:30" }), zonedWallTimeToEpoch(2026, 3, 7, 8, 0, NY), NY, zonedWallTimeToEpoch(2026, 3, 8, 2, 30, NY)],
    ["disabled: none", review({ enabled: false }), at(9, 0), TOKYO, null],
  ])("%s", (_name, settingsValue, after, zone, expected) => {
    expect(nextReview(settingsValue, after, zone)).toBe(expected);
  });

  it("in the daylight-saving zone the day before and after the change are 23 hours apart", () => {
    const before = nextReview(review({ timeOfDay: "07:30" }), zonedWallTimeToEpoch(2026, 3, 7, 0, 0, NY), NY)!;
    expect(nextReview(review({ timeOfDay: "07:30" }), before, NY)! - before).toBe(23 * 60 * MIN);
  });
});

/** Timers on a clock the test moves by hand. */
class ManualClock implements SchedulerClock {
  private timers = new Map<number, { at: number; run: () => void }>();
  private nextId = 1;
  constructor(public time: number) {}
  now = () => this.time;
  setTimeout = (run: () => void, delayMs: number) => {
    const id = this.nextId++;
    this.timers.set(id, { at: this.time + delayMs, run });
    return id;
  };
  clearTimeout = (handle: unknown) => void this.timers.delete(handle as number);
  get delays(): number[] {
    return [...this.timers.values()].map((timer) => timer.at - this.time);
  }
  /** Moves the clock to `time`, running every timer due on the way in order. */
  advanceTo(time: number): void {
    for (;;) {
      const due = [...this.timers.entries()].filter(([, timer]) => timer.at <= time).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.time = Math.max(this.time, due[1].at);
      due[1].run();
    }
    this.time = time;
  }
  /** Jumps without running timers: a machine asleep. */
  sleepTo(time: number): void {
    this.time = time;
  }
}

function posterSpy() {
  const posts: string[] = [];
  return { posts, poster: { ensurePermission: vi.fn(), post: async (title: string, body: string) => void posts.push(`${title} / ${body}`) } };
}

async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

describe("TaskReminderScheduler", () => {
  const inputs = (tasks: ReminderTask[] | undefined, fields: Partial<TaskReminderSettings> = {}): TaskReminderInputs => ({
    settings: settings({ endEnabled: false, ...fields }),
    tasks,
    events: [],
    formatTime: time24,
  });

  it("sets one timer for the next reminder, capped at 20 minutes, and posts when it is due", async () => {
    const clock = new ManualClock(at(8, 0));
    const { posts, poster } = posterSpy();
    const scheduler = new TaskReminderScheduler(clock, poster);
    scheduler.restart(inputs([task({ _id: "a" })]));
    expect(clock.delays).toEqual([20 * MIN]);
    expect(poster.ensurePermission).toHaveBeenCalledOnce();
    clock.advanceTo(at(8, 40));
    expect(clock.delays).toEqual([15 * MIN]);
    clock.advanceTo(at(8, 55));
    await flush();
    expect(posts).toEqual(["もうすぐ: a / 9:00開始"]);
    expect(clock.delays).toEqual([]);
  });

  it("counts a reminder 500 ms ahead as due", async () => {
    const clock = new ManualClock(at(8, 55) - 400);
    const { posts, poster } = posterSpy();
    new TaskReminderScheduler(clock, poster).restart(inputs([task({ _id: "a" })]));
    await flush();
    expect(posts).toHaveLength(1);
    expect(clock.delays).toEqual([]);
  });

  it.each([
    ["less than two minutes late: posted", at(8, 55) + 2 * MIN - 1, 1],
    ["exactly two minutes late: posted", at(8, 55) + 2 * MIN, 1],
    ["more than two minutes late: dropped", at(8, 55) + 2 * MIN + 1, 0],
  ])("a start reminder %s", async (_name, start, count) => {
    const clock = new ManualClock(start);
    const { posts, poster } = posterSpy();
    const scheduler = new TaskReminderScheduler(clock, poster);
    scheduler.restart(inputs([task({ _id: "a" })]));
    await flush();
    expect(posts).toHaveLength(count);
    expect(scheduler.hasFired(`task:a:start:${at(9, 0)}`)).toBe(true);
  });

  it("catches a sleep of the machine at the next wake-up: a late one dropped, a recent one posted", async () => {
    const clock = new ManualClock(at(8, 0));
    const { posts, poster } = posterSpy();
    const scheduler = new TaskReminderScheduler(clock, poster);
    scheduler.restart(inputs([task({ _id: "a" }), task({ _id: "b", scheduledStart: at(9, 20), durationMin: 0 })]));
    clock.sleepTo(at(9, 16));
    clock.advanceTo(at(9, 16));
    await flush();
    // The 20-minute timer was due at 8:20: it runs on waking, when a's moment is long gone and b's 9:15 is recent.
    expect(posts).toEqual(["もうすぐ: b / 9:20開始"]);
  });

  it("keeps fired keys across restarts: a new lead does not repeat, a moved task is reminded again", async () => {
    const clock = new ManualClock(at(8, 55));
    const { posts, poster } = posterSpy();
    const scheduler = new TaskReminderScheduler(clock, poster);
    scheduler.restart(inputs([task({ _id: "a" })]));
    await flush();
    scheduler.restart(inputs([task({ _id: "a" })], { startBeforeMin: 0 }));
    clock.advanceTo(at(9, 0));
    await flush();
    expect(posts).toHaveLength(1);
    scheduler.restart(inputs([task({ _id: "a", scheduledStart: at(9, 30) })]));
    clock.advanceTo(at(9, 25));
    await flush();
    expect(posts).toEqual(["もうすぐ: a / 9:00開始", "もうすぐ: a / 9:30開始"]);
  });

  it("sets no timer while the list loads, with both switches off, or when nothing lies ahead", () => {
    const clock = new ManualClock(at(8, 0));
    const { poster } = posterSpy();
    const scheduler = new TaskReminderScheduler(clock, poster);
    scheduler.restart(inputs(undefined));
    expect(clock.delays).toEqual([]);
    scheduler.restart(inputs([task({ _id: "a" })], { startEnabled: false, endEnabled: false }));
    expect(clock.delays).toEqual([]);
    expect(poster.ensurePermission).not.toHaveBeenCalled();
    scheduler.restart(inputs([task({ _id: "a", status: "done" })]));
    expect(clock.delays).toEqual([]);
  });

  it("posts the overrun while the span runs, with the other reminders off, and not after its stop", async () => {
    const clock = new ManualClock(at(9, 10));
    const { posts, poster } = posterSpy();
    const scheduler = new TaskReminderScheduler(clock, poster);
    const tasks = [task({ _id: "a", title: "資料", scheduledStart: at(9, 10), durationMin: 30 })];
    const off = { startEnabled: false, endEnabled: false };
    scheduler.restart({ ...inputs(tasks, off), running: { spanId: "s1", taskId: "a", startedAt: at(9, 10) } });
    expect(clock.delays).toEqual([20 * MIN]);
    clock.advanceTo(at(9, 40));
    await flush();
    expect(posts).toEqual(["予定の長さを超過: 資料 / 30分の予定 · 9:10開始から実行中"]);
    // A second span of the same task, stopped before its length passed: nothing more.
    scheduler.restart({ ...inputs(tasks, off), running: { spanId: "s2", taskId: "a", startedAt: at(9, 45) } });
    clock.advanceTo(at(10, 0));
    scheduler.restart(inputs(tasks, off));
    expect(clock.delays).toEqual([]);
    clock.advanceTo(at(10, 30));
    await flush();
    expect(posts).toHaveLength(1);
  });

  it("holds one timer through restarts and none after stop", () => {
    const clock = new ManualClock(at(8, 50));
    const { poster } = posterSpy();
    const scheduler = new TaskReminderScheduler(clock, poster);
    for (let i = 0; i < 3; i++) scheduler.restart(inputs([task({ _id: "a" })]));
    expect(clock.delays).toEqual([5 * MIN]);
    scheduler.stop();
    expect(clock.delays).toEqual([]);
  });
});

describe("DailyReviewScheduler", () => {
  const review = (fields: Partial<DailyReviewSettings> = {}): DailyReviewSettings => ({ enabled: true, timeOfDay: "18:00", skipWeekends: false, ...fields });

  it("posts at the chosen time and then waits for the next day", async () => {
    const clock = new ManualClock(at(17, 50));
    const { posts, poster } = posterSpy();
    const scheduler = new DailyReviewScheduler(clock, poster, () => TOKYO);
    scheduler.restart(review());
    expect(clock.delays).toEqual([10 * MIN]);
    clock.advanceTo(at(18, 0));
    await flush();
    expect(posts).toEqual([`${REVIEW_TITLE} / ${REVIEW_BODY}`]);
    expect(scheduler.nextDue).toBe(at(18, 0, 15));
    expect(clock.delays).toEqual([20 * MIN]);
  });

  it("serves each review missed while asleep once, in order, advancing from the moment served", async () => {
    const clock = new ManualClock(at(17, 0));
    const { posts, poster } = posterSpy();
    const scheduler = new DailyReviewScheduler(clock, poster, () => TOKYO);
    scheduler.restart(review());
    clock.sleepTo(at(19, 0, 16));
    clock.advanceTo(at(19, 0, 16));
    await flush();
    expect(posts).toHaveLength(3);
    expect(scheduler.nextDue).toBe(at(18, 0, 17));
  });

  it("shows no past review at start and none while disabled", () => {
    const clock = new ManualClock(at(18, 0) + 1000);
    const { poster } = posterSpy();
    const scheduler = new DailyReviewScheduler(clock, poster, () => TOKYO);
    scheduler.restart(review());
    expect(scheduler.nextDue).toBe(at(18, 0, 15));
    scheduler.restart(review({ enabled: false }));
    expect(clock.delays).toEqual([]);
    expect(scheduler.nextDue).toBeNull();
  });

  it("takes the time zone at each restart", () => {
    const clock = new ManualClock(at(9, 0));
    const { poster } = posterSpy();
    let zone = TOKYO;
    const scheduler = new DailyReviewScheduler(clock, poster, () => zone);
    scheduler.restart(review());
    zone = "UTC";
    expect(scheduler.nextDue).toBe(at(18, 0));
    scheduler.restart(review());
    expect(scheduler.nextDue).toBe(Date.UTC(2026, 11, 14, 18, 0));
  });
});

describe("ensureNotificationPermission", () => {
  const service = (state: PermissionState | Error, granted: boolean, requested: PermissionState): NotificationService => ({
    permissionState: async () => {
      if (state instanceof Error) throw state;
      return state;
    },
    isPermissionGranted: async () => granted,
    requestPermission: vi.fn(async () => requested),
    notify: async () => undefined,
    onAction: () => () => {},
  });
  it.each([
    ["granted", service("granted", false, "denied"), true],
    ["denied stays denied without asking", service("denied", true, "granted"), false],
    ["undecided but the service grants", service("default", true, "denied"), true],
    ["undecided, then the prompt grants", service("default", false, "granted"), true],
    ["undecided, then the prompt refuses", service("default", false, "denied"), false],
    ["a failing service", service(new Error("gone"), true, "granted"), false],
  ])("%s", async (_name, svc, expected) => {
    expect(await ensureNotificationPermission(svc)).toBe(expected);
  });
});

describe("effective reminder settings", () => {
  const local = {
    dailyReview: { enabled: false, timeOfDay: "18:00", skipWeekends: false },
    taskNotify: { startEnabled: true, startBeforeMin: 5, endEnabled: false, overrunEnabled: false, includeBlocks: false, gcalEnabled: true },
  };
  it("come from this machine while the backend loads or has no record", () => {
    expect(effectiveReminderSettings(local, undefined)).toBe(local);
    expect(effectiveReminderSettings(local, null)).toBe(local);
  });
  it("take the backend's shared fields unchanged and keep the per-machine ones", () => {
    const backend = { dailyReview: { enabled: true, timeOfDay: "07:00", skipWeekends: true }, taskNotify: { enabled: false, leadMin: 7, includeBlocks: true } };
    expect(effectiveReminderSettings(local, backend as never)).toEqual({
      dailyReview: backend.dailyReview,
      taskNotify: { startEnabled: false, startBeforeMin: 7, endEnabled: false, overrunEnabled: false, includeBlocks: true, gcalEnabled: true },
    });
  });
  it("share only three task fields", () => {
    expect(sharedTaskNotify(local.taskNotify)).toEqual({ enabled: true, leadMin: 5, includeBlocks: false });
  });
});

describe("migrateLegacyReminders", () => {
  const storage = (entries: Record<string, string>): TextStorage & { entries: Map<string, string> } => {
    const map = new Map(Object.entries(entries));
    return { entries: map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v), removeItem: (k) => void map.delete(k) };
  };
  const legacy = (rules: unknown) => ({ "moradune.reminders": typeof rules === "string" ? rules : JSON.stringify(rules) });
  it.each([
    ["no legacy key: nothing", {}, undefined],
    ["a review already stored: only the legacy key goes", { ...legacy([{ timeOfDay: "07:00" }]), "moradune.dailyReview": "{}" }, "{}"],
    ["not JSON", legacy("[{"), undefined],
    ["an empty list", legacy([]), undefined],
    ["not a list", legacy({ timeOfDay: "07:00" }), undefined],
    ["a time that is not text", legacy([{ timeOfDay: 700 }]), undefined],
    ["the first enabled rule wins", legacy([{ enabled: false, timeOfDay: "06:00" }, { timeOfDay: "21:30", freq: "daily" }]), { enabled: true, timeOfDay: "21:30", skipWeekends: false }],
    ["all disabled: the first, still off", legacy([{ enabled: false, timeOfDay: "06:00" }, { enabled: false, timeOfDay: "07:00" }]), { enabled: false, timeOfDay: "06:00", skipWeekends: false }],
    ["weekly on weekdays only skips weekends", legacy([{ timeOfDay: "19:00", freq: "weekly", weekdays: [1, 2, 3, 4, 5] }]), { enabled: true, timeOfDay: "19:00", skipWeekends: true }],
    ["weekly with a Saturday does not", legacy([{ timeOfDay: "19:00", freq: "weekly", weekdays: [1, 6] }]), { enabled: true, timeOfDay: "19:00", skipWeekends: false }],
    ["weekly without weekdays does not", legacy([{ timeOfDay: "19:00", freq: "weekly", weekdays: "1" }]), { enabled: true, timeOfDay: "19:00", skipWeekends: false }],
    ["a malformed time is normalised", legacy([{ timeOfDay: "7:00" }]), { enabled: true, timeOfDay: "18:00", skipWeekends: false }],
    ["a list of non-objects", legacy([null, 3]), undefined],
  ])("%s", (_name, entries, expected) => {
    const store = storage(entries);
    migrateLegacyReminders(store);
    expect(store.entries.has("moradune.reminders")).toBe(false);
    const review = store.entries.get("moradune.dailyReview");
    expect(typeof expected === "string" || expected === undefined ? review : JSON.parse(review ?? "null")).toEqual(expected);
  });

  it("survives storage that throws", () => {
    const broken: TextStorage = { getItem: () => { throw new Error("denied"); }, setItem: () => undefined, removeItem: () => undefined };
    expect(() => migrateLegacyReminders(broken)).not.toThrow();
  });
});

describe("the shell's notification service", () => {
  function fakeBridge(failing: string[] = []) {
    const calls: string[] = [];
    const listeners = new Map<string, (payload: unknown) => void>();
    const bridge: ShellBridge = {
      invoke: async () => undefined,
      op: async (name, args) => {
        calls.push(args && Object.keys(args).length ? `${name} ${JSON.stringify(args)}` : name);
        if (failing.includes(name)) throw new Error(`${name} failed`);
        return name === "notification.permissionState" ? "granted" : undefined;
      },
      listen: (event, callback) => {
        listeners.set(event, callback);
        return () => listeners.delete(event);
      },
      emit: () => undefined,
    };
    return { bridge, calls, listeners };
  }

  it("posts with the title and body after a permission check", async () => {
    const { bridge, calls } = fakeBridge();
    await postNotification(shellNotifications(bridge), "もうすぐ: 資料", "9:00開始");
    expect(calls).toEqual(["notification.permissionState", 'notification.notify {"title":"もうすぐ: 資料","body":"9:00開始"}']);
  });

  it("ignores a failed post", async () => {
    const { bridge } = fakeBridge(["notification.notify"]);
    await expect(postNotification(shellNotifications(bridge), "t", "b")).resolves.toBeUndefined();
  });

  it("brings the main window forward on a click, step by step, past failures, until unsubscribed", async () => {
    const { bridge, calls, listeners } = fakeBridge(["window.unminimize"]);
    const stop = subscribeNotificationClicks(shellNotifications(bridge), shellMainWindow(bridge));
    listeners.get("notification-action")?.({ id: 7 });
    await flush();
    expect(calls).toEqual(["window.show", "window.unminimize", "window.setFocus"]);
    stop();
    expect(listeners.has("notification-action")).toBe(false);
  });

  it("outside the shell permission is refused and nothing is posted", async () => {
    expect(await ensureNotificationPermission(shellNotifications(null))).toBe(false);
  });
});
