// The plan as a feed, end to end: the calendar settings page makes the address (shown once, with a
// copy button and a QR code), and a second iCalendar reader, ical.js, gets back the planner's own
// times from it — a timed task, an all-day task and a weekly block across the change to summer time.

import ICAL from "ical.js";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { expandOccurrences, type OccurrenceRule } from "../src/domain/recurrence/occurrences";
import { zonedWallTimeToEpoch } from "../src/domain/recurrence/zonedTime";
import { launchBrowser, type LaunchedBrowser } from "./browser";
import { startDaemon, type Daemon } from "./daemon";
import { backend, shot, signInThroughConnect } from "./planner-session";

const ZONE = "Europe/Berlin";

interface ReadEvent {
  summary: string;
  description?: string;
  start: number;
  end: number;
  allDay: boolean;
  startDate: string;
}

/** The feed as ical.js reads it: each event by UID, recurring ones expanded over [from, to). */
function readFeed(text: string, from: number, to: number): Map<string, ReadEvent[]> {
  const calendar = new ICAL.Component(ICAL.parse(text));
  for (const zone of calendar.getAllSubcomponents("vtimezone")) ICAL.TimezoneService.register(zone);
  const read = new Map<string, ReadEvent[]>();
  for (const component of calendar.getAllSubcomponents("vevent")) {
    if (component.hasProperty("recurrence-id")) continue;
    const event = new ICAL.Event(component);
    const seen: ReadEvent[] = [];
    const add = (start: ICAL.Time, end: ICAL.Time) =>
      seen.push({
        summary: event.summary,
        description: event.description ?? undefined,
        start: start.toJSDate().getTime(),
        end: end.toJSDate().getTime(),
        allDay: start.isDate,
        startDate: start.toString().slice(0, 10),
      });
    if (event.isRecurring()) {
      const iterator = event.iterator();
      for (let next = iterator.next(); next; next = iterator.next()) {
        const details = event.getOccurrenceDetails(next);
        const start = details.startDate.toJSDate().getTime();
        if (start >= to) break;
        if (start >= from) add(details.startDate, details.endDate);
      }
    } else {
      add(event.startDate, event.endDate);
    }
    read.set(event.uid, seen);
  }
  return read;
}

describe("the calendar feed", () => {
  let daemon: Daemon;
  let launched: LaunchedBrowser;
  let context: BrowserContext;
  let page: Page;

  beforeAll(async () => {
    // A daemon behind a public host: calendars elsewhere can reach it.
    daemon = await startDaemon({ args: ["--public-host", "planner.example.com"] });
    launched = await launchBrowser();
    context = await launched.browser.newContext({ viewport: { width: 1300, height: 900 }, timezoneId: ZONE });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: daemon.url });
    page = await context.newPage();
    await page.goto(`${daemon.url}/`);
    await signInThroughConnect(context, page, { email: "feed@example.com", mode: "アカウントを作成", readyTestId: "calendar" });
  });

  afterAll(async () => {
    await launched?.cleanup();
    await daemon?.stop();
  });

  const openCalendarsPage = async (): Promise<Locator> => {
    await page.getByRole("button", { name: "設定", exact: true }).click();
    const settings = page.getByTestId("settings-dialog");
    await settings.getByRole("navigation").getByRole("button", { name: "カレンダー", exact: true }).click();
    await settings.getByRole("heading", { name: "Moraduneの予定をほかのカレンダーに表示" }).waitFor();
    return settings;
  };

  it("gives back the planner's times to a second reader across the change to summer time", async () => {
    const call = (name: string, args: Record<string, unknown>) => backend<string>(page, { kind: "mutation", name, args, timeZone: ZONE });
    // Berlin moves its clocks forward on 2027-03-28.
    const timedStart = zonedWallTimeToEpoch(2027, 3, 26, 10, 0, ZONE);
    const timed = await call("tasks.create", { title: "歯医者, 3階; 受付", scheduledStart: timedStart, durationMin: 50 });
    await call("tasks.update", { id: timed, title: "歯医者, 3階; 受付", notes: "診察券を持つ" });
    const allDayStart = zonedWallTimeToEpoch(2027, 3, 30, 0, 0, ZONE);
    const allDay = await call("tasks.create", { title: "引っ越し", scheduledStart: allDayStart, allDay: true });
    const done = await call("tasks.create", { title: "電話", scheduledStart: timedStart + 3 * 3600000, durationMin: 15 });
    await call("tasks.markDone", { id: done });
    const blockFields = {
      freq: "weekly",
      weekdays: [1, 4],
      timeOfDay: "07:30",
      durationMin: 60,
      startDate: zonedWallTimeToEpoch(2027, 3, 15, 0, 0, ZONE),
    } satisfies Omit<OccurrenceRule, "active">;
    const blockRule: OccurrenceRule = { ...blockFields, active: true };
    const block = await call("recurring.create", { kind: "block", title: "ジム", color: "#16a34a", ...blockFields });

    const settings = await openCalendarsPage();
    await settings.getByRole("button", { name: "購読用アドレスを作る" }).click();
    const shown = settings.getByLabel("購読用アドレス");
    await shown.waitFor();
    const address = await shown.inputValue();
    expect(address).toMatch(new RegExp(`^${daemon.url}/calendar/[A-Za-z0-9_-]{43}\\.ics$`));
    await settings.getByRole("img", { name: "購読用アドレスのQRコード" }).waitFor();
    await shot(page, "calendar-feed-address");
    await settings.getByRole("button", { name: "コピー", exact: true }).click();
    await settings.getByRole("button", { name: "コピーしました" }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(address);

    const answer = await fetch(address);
    expect(answer.status).toBe(200);
    expect(answer.headers.get("content-type")).toBe("text/calendar; charset=utf-8");
    const from = zonedWallTimeToEpoch(2027, 3, 15, 0, 0, ZONE);
    const to = zonedWallTimeToEpoch(2027, 4, 12, 0, 0, ZONE);
    const read = readFeed(await answer.text(), from, to);

    expect(read.get(`${timed}@moradune`)).toEqual([
      { summary: "歯医者, 3階; 受付", description: undefined, start: timedStart, end: timedStart + 50 * 60000, allDay: false, startDate: "2027-03-26" },
    ]);
    expect(read.get(`${allDay}@moradune`)?.map(({ allDay: flag, startDate }) => ({ flag, startDate }))).toEqual([{ flag: true, startDate: "2027-03-30" }]);
    expect(read.get(`${done}@moradune`)?.[0]?.summary).toBe("✓ 電話");
    // The documents' own expansion of the block is exactly what ical.js finds in the RRULE.
    const planner = expandOccurrences(blockRule, from, to, ZONE).map((occurrence) => occurrence.scheduledStart);
    expect(planner).toHaveLength(8);
    expect(read.get(`${block}@moradune`)?.map((event) => event.start)).toEqual(planner);
    expect(read.get(`${block}@moradune`)?.every((event) => event.end - event.start === 3600000)).toBe(true);

    // Titles only until notes are asked for.
    await settings.getByLabel("メモも含める（オフのときはタイトルだけ）").check();
    await expect.poll(async () => readFeed(await (await fetch(address)).text(), from, to).get(`${timed}@moradune`)?.[0]?.description).toBe("診察券を持つ");

    // A new address stops the old one at once; turning the feed off stops the new one.
    await settings.getByRole("button", { name: "新しいアドレスにする" }).click();
    await expect.poll(async () => settings.getByLabel("購読用アドレス").inputValue()).not.toBe(address);
    const replaced = await settings.getByLabel("購読用アドレス").inputValue();
    expect((await fetch(address)).status).toBe(404);
    expect((await fetch(replaced)).status).toBe(200);
    await settings.getByRole("button", { name: "オフにする" }).click();
    await settings.getByRole("button", { name: "購読用アドレスを作る" }).waitFor();
    expect((await fetch(replaced)).status).toBe(404);
  });
});

describe("the calendar feed of a backend on this computer only", () => {
  let daemon: Daemon;
  let launched: LaunchedBrowser;

  beforeAll(async () => {
    daemon = await startDaemon();
    launched = await launchBrowser();
  });

  afterAll(async () => {
    await launched?.cleanup();
    await daemon?.stop();
  });

  it("says that no calendar elsewhere can reach it instead of showing an address", async () => {
    const context = await launched.browser.newContext({ viewport: { width: 1300, height: 900 } });
    const page = await context.newPage();
    await page.goto(`${daemon.url}/`);
    await signInThroughConnect(context, page, { email: "local@example.com", mode: "アカウントを作成", readyTestId: "calendar" });
    await page.getByRole("button", { name: "設定", exact: true }).click();
    const settings = page.getByTestId("settings-dialog");
    await settings.getByRole("navigation").getByRole("button", { name: "カレンダー", exact: true }).click();
    await settings.getByTestId("calendar-feed-unreachable").waitFor();
    expect(await settings.getByRole("button", { name: "購読用アドレスを作る" }).count()).toBe(0);
    await context.close();
  });
});
