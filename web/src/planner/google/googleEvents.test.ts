import { describe, expect, it, vi } from "vitest";
import type { CalendarOverview, FailedCalendar, GoogleEvent, VisibleEvents } from "../../domain/records";
import { allDayCells, dayRange } from "../week/layout";
import { allDayEvent, timedEvent } from "../week/layout/testTasks";
import { GoogleEventFetcher, type FetchInput } from "./eventFetcher";
import { BackendError } from "../../backend/protocol";
import { eventRange, isRetryableCalendarError, LOAD_FAILED, loadFailedHeading, requestKey } from "./eventRules";
import { eventLabel } from "./eventLook";
import { retryWithDelays } from "./retryWithDelays";
import { InFlightRegistry } from "./sharedInFlight";
import { reauthConnections, reauthToastId, staleNotices } from "./reauthRules";
import { DEFAULT_TASK_REMINDERS, formatInstantTime } from "../../prefs";
import { reminderCandidates } from "../../reminders/candidates";
import { reminderEventsOf } from "../../reminders/reminderEvents";

function overview(...revisions: (string | number)[]): CalendarOverview {
  return {
    maxAccounts: 3,
    connections: revisions.map((revision, index) => ({ _id: `c${index}`, googleEmail: `u${index}@example.com`, status: "connected", revision, calendars: [] })),
  };
}

const anchor = new Date(2025, 5, 11, 15, 30).getTime();
const input = (extra: Partial<FetchInput> = {}): FetchInput => ({ enabled: true, authenticated: true, overview: overview(1), anchor, ...extra });

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const visible = (events: GoogleEvent[], failedCalendars: FailedCalendar[] = []): VisibleEvents => ({ events, failedCalendars });

function makeFetcher(list: (range: { timeMin: number; timeMax: number }) => Promise<VisibleEvents>, registry = new InFlightRegistry()) {
  const log = { warn: vi.fn(), error: vi.fn() };
  const fetcher = new GoogleEventFetcher({ listVisibleEvents: list, registry, log, wait: () => Promise.resolve() });
  return { fetcher, log };
}

describe("event range and errors", () => {
  it("spans 14 days before the anchor's midnight to 42 after", () => {
    const midnight = new Date(2025, 5, 11).getTime();
    expect(eventRange(anchor)).toEqual({ timeMin: midnight - 14 * 86_400_000, timeMax: midnight + 42 * 86_400_000 });
    expect(requestKey({ timeMin: 1, timeMax: 2 }, "5,7")).toBe("1-2-5,7");
  });

  it.each([
    ["Token refresh failed: INVALID_GRANT", false],
    ["Request had insufficient authentication scopes.", false],
    ["insufficient_scope", false],
    ["access_token_scope_insufficient", false],
    ["invalid calendar range", false],
    ["Calendar range must not exceed 57 days", false],
    ["カレンダーの権限が不足しています", false],
    ["fetch failed", true],
    ["Google answered 503", true],
  ])("%s → retryable %s", (message, retryable) => {
    expect(isRetryableCalendarError(new Error(message))).toBe(retryable);
    // A refusal from the backend shows Japanese; Google's words stay in its server message.
    expect(isRetryableCalendarError(new BackendError({ message, code: "provider_failed" }))).toBe(retryable);
  });

  it.each([
    ["reauth_required", false],
    ["invalid_argument", false],
    ["not_configured", false],
    ["internal", true],
  ])("a refusal coded %s → retryable %s", (code, retryable) => {
    expect(isRetryableCalendarError(new BackendError({ message: "whatever", code }))).toBe(retryable);
  });
});

describe("published calendars beside Google's", () => {
  const failure = (provider: string): FailedCalendar => ({ connectionId: "c", connectionName: "n", calendarId: "k", calendarName: "k", message: "m", details: { provider } });

  it("names Google only for Google's events and failures", () => {
    expect(eventLabel(timedEvent("朝会", 0, 1))).toBe("Googleカレンダーの予定: 朝会");
    expect(eventLabel({ ...timedEvent("定例", 0, 1), provider: "publishedCalendar" })).toBe("カレンダーの予定: 定例");
    expect(loadFailedHeading([failure("publishedCalendar")])).toBe("カレンダーを読み込めませんでした");
    expect(loadFailedHeading([failure("publishedCalendar"), failure("google")])).toBe(LOAD_FAILED);
    // A fetch that failed as a whole names no calendars; it is Google's notice as before.
    expect(loadFailedHeading([])).toBe(LOAD_FAILED);
  });
});

describe("retryWithDelays", () => {
  it("gives up after the delays run out, reporting each retry by number", async () => {
    const call = vi.fn().mockRejectedValue(new Error("network down"));
    const waits: number[] = [];
    const retries: number[] = [];
    await expect(
      retryWithDelays(call, { onRetry: (_reason, retry) => retries.push(retry), wait: async (ms) => void waits.push(ms) }),
    ).rejects.toThrow("network down");
    expect(call).toHaveBeenCalledTimes(3);
    expect(waits).toEqual([600, 2000]);
    expect(retries).toEqual([1, 2]);
  });
});

describe("GoogleEventFetcher", () => {
  it("two fetches of the same range and revisions send one request", async () => {
    const answer = deferred<VisibleEvents>();
    const list = vi.fn(() => answer.promise);
    const registry = new InFlightRegistry();
    const calendar = makeFetcher(list, registry).fetcher;
    const reminders = makeFetcher(list, registry).fetcher;
    const both = Promise.all([calendar.fetch(input()), reminders.fetch(input({ anchor: anchor - 3600_000 }))]);
    answer.resolve(visible([timedEvent("e", 1, 2)]));
    await both;
    expect(list).toHaveBeenCalledTimes(1);
    expect(calendar.current().events).toHaveLength(1);
    expect(reminders.current().events).toHaveLength(1);
  });

  it("reports invalid_grant at once, without retries", async () => {
    const list = vi.fn().mockRejectedValue(new Error("invalid_grant"));
    const { fetcher, log } = makeFetcher(list);
    await fetcher.fetch(input());
    expect(list).toHaveBeenCalledTimes(1);
    expect(log.warn).not.toHaveBeenCalled();
    expect(log.error).toHaveBeenCalledWith("[gcal] 予定を取得できませんでした", expect.any(Error));
    expect(fetcher.current()).toMatchObject({ error: "invalid_grant", loading: false });
  });

  it("retries a network error twice, keeping the last events, then reports it", async () => {
    const list = vi.fn().mockResolvedValueOnce(visible([timedEvent("kept", 1, 2)])).mockRejectedValue(new TypeError("fetch failed"));
    const { fetcher, log } = makeFetcher(list);
    await fetcher.fetch(input());
    await fetcher.fetch(input({ overview: overview(2) }));
    expect(list).toHaveBeenCalledTimes(4);
    expect(log.warn.mock.calls.map((call) => call[0])).toEqual(["[gcal] 予定の取得をやり直します (1 回目)", "[gcal] 予定の取得をやり直します (2 回目)"]);
    expect(fetcher.current()).toMatchObject({ error: "fetch failed", loading: false });
    expect(fetcher.current().events.map((event) => event.eventId)).toEqual(["kept"]);
  });

  it("a calendar that fails names itself, keeps its last events and leaves the others' events in", async () => {
    const work = (id: string) => ({ ...timedEvent(id, 1, 2), calendarId: "work", calendarName: "仕事" });
    const family = (id: string) => ({ ...timedEvent(id, 3, 4), calendarId: "family", calendarName: "家族" });
    const gone: FailedCalendar = { connectionId: "c", connectionName: "u0@example.com", calendarId: "work", calendarName: "仕事", message: "Google Calendar answered 404" };
    const list = vi.fn().mockResolvedValueOnce(visible([work("meeting"), family("dinner")])).mockResolvedValueOnce(visible([family("trip")], [gone]));
    const { fetcher, log } = makeFetcher(list);
    await fetcher.fetch(input());
    await fetcher.fetch(input({ overview: overview(2) }));
    expect(list).toHaveBeenCalledTimes(2);
    expect(fetcher.current().events.map((event) => event.eventId)).toEqual(["trip", "meeting"]);
    expect(fetcher.current()).toMatchObject({ error: "仕事 (u0@example.com)", failedCalendars: [gone], loading: false });
    expect(log.error).toHaveBeenCalledWith("[gcal] 予定を取得できなかったカレンダーがあります", [gone]);
  });

  it("an error without a message shows the page's own text", async () => {
    const { fetcher } = makeFetcher(() => Promise.reject(new Error("")));
    await fetcher.fetch(input({ overview: overview("x") }));
    expect(fetcher.current().error).toBe("Googleカレンダーを読み込めませんでした");
  });

  it("ignores the slow answer of an older anchor", async () => {
    const older = deferred<VisibleEvents>();
    const newer = deferred<VisibleEvents>();
    const list = vi.fn().mockReturnValueOnce(older.promise).mockReturnValueOnce(newer.promise);
    const { fetcher } = makeFetcher(list);
    const first = fetcher.fetch(input());
    const second = fetcher.fetch(input({ anchor: anchor + 40 * 86_400_000 }));
    newer.resolve(visible([timedEvent("new", 1, 2)]));
    await second;
    older.resolve(visible([timedEvent("old", 1, 2)]));
    await first;
    expect(fetcher.current().events.map((event) => event.eventId)).toEqual(["new"]);
    expect(fetcher.current().loading).toBe(false);
  });

  it("a changed revision is a new request for the same range", async () => {
    const list = vi.fn().mockResolvedValue(visible([]));
    const { fetcher } = makeFetcher(list);
    await fetcher.fetch(input({ overview: overview(1, 1) }));
    await fetcher.fetch(input({ overview: overview(1, 2) }));
    expect(list).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["disabled", input({ enabled: false })],
    ["without connections", input({ overview: overview() })],
  ])("%s: no request, no events, no error", async (_name, given) => {
    const list = vi.fn().mockResolvedValue(visible([timedEvent("e", 1, 2)]));
    const { fetcher } = makeFetcher(list);
    await fetcher.fetch(input());
    await fetcher.fetch(given);
    expect(list).toHaveBeenCalledTimes(1);
    expect(fetcher.current()).toEqual({ events: [], failedCalendars: [], error: null, loading: false });
  });

  it("before authentication or the overview, keeps what it has and sends nothing", async () => {
    const list = vi.fn().mockResolvedValue(visible([]));
    const { fetcher } = makeFetcher(list);
    await fetcher.fetch(input({ authenticated: false }));
    await fetcher.fetch(input({ overview: undefined }));
    expect(list).not.toHaveBeenCalled();
  });
});

describe("all-day Google events in the lane", () => {
  it("2025-06-10 to 2025-06-12 (exclusive) is shown on June 10 and 11 only", () => {
    const range = dayRange(new Date(2025, 5, 9).getTime(), 5);
    const cells = allDayCells([], [allDayEvent("trip", "2025-06-10", "2025-06-12")], range);
    expect(cells.map((cell) => cell.entries.length)).toEqual([0, 1, 1, 0, 0]);
  });
});

describe("Google events as reminder candidates", () => {
  it("a timed event reminds with its title and calendar name; an all-day one never", () => {
    const start = new Date(2025, 5, 10, 9, 0).getTime();
    const meeting = { ...timedEvent("ev1", start, start + 3600_000), title: "定例", calendarName: "仕事" };
    const events = reminderEventsOf([meeting, allDayEvent("trip", "2025-06-10", "2025-06-11")]);
    const settings = { ...DEFAULT_TASK_REMINDERS, gcalEnabled: true, startBeforeMin: 10 };
    const found = reminderCandidates([], events, settings, (instant) => formatInstantTime(instant, "24h"));
    expect(found).toEqual([{ key: `gcal:ev1:start:${start}`, fireAt: start - 600_000, title: "もうすぐ: 定例", body: "9:00開始 · 仕事" }]);
  });
});

describe("re-authorisation notices", () => {
  it("one notice per connection needing it; others' notices go", () => {
    const given = overview(1, 2, 3);
    given.connections[1]!.status = "reauth_required";
    const needing = reauthConnections(given);
    expect(needing.map(reauthToastId)).toEqual(["google-reauth:c1"]);
    expect(staleNotices(new Set(["google-reauth:c0", "google-reauth:c1"]), needing)).toEqual(["google-reauth:c0"]);
  });
});
