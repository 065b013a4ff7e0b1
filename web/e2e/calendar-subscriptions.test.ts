// Published calendars on the planner, end to end: a local HTTPS stand-in with its own certificate
// authority serves calendars (the server suite's real-world shaped files among them); the calendar
// settings page subscribes to them, and their events appear on the week grid beside the tasks,
// through the same event list as Google's, with a calendar that breaks reported alone.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./browser";
import { startDaemon, type Daemon } from "./daemon";
import { shot, signInThroughConnect } from "./planner-session";

/** A certificate authority and a host certificate for "localhost", made with the openssl command. */
function certificates(dir: string): { ca: string; key: string; cert: string } {
  const at = (name: string) => join(dir, name);
  writeFileSync(at("host.ext"), "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  const openssl = (...args: string[]) => execFileSync("openssl", args, { stdio: "ignore" });
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Moradune test CA");
  openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", at("host.key"), "-out", at("host.csr"), "-subj", "/CN=localhost");
  openssl("x509", "-req", "-in", at("host.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial", "-out", at("host.pem"), "-days", "2", "-extfile", at("host.ext"));
  return { ca: at("ca.pem"), key: readFileSync(at("host.key"), "utf8"), cert: readFileSync(at("host.pem"), "utf8") };
}

/** Today at `hour` UTC as an iCalendar date-time. */
function todayAt(hour: number): string {
  const day = new Date();
  day.setUTCHours(hour, 0, 0, 0);
  return day.toISOString().replace(/[-:]/g, "").replace(/\.\d{3}/, "");
}

const FIXTURES = resolve(import.meta.dirname, "../../tests/calendars/fixtures");
const fixture = (name: string) => readFileSync(join(FIXTURES, name), "utf8");

/** A calendar of more than 2 MB, as a long-lived shared calendar grows: years of past meetings and one in the week shown. */
function bigCalendar(): string {
  const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Nextcloud calendar//EN", "X-WR-CALNAME:大きなカレンダー"];
  const stamp = (ms: number) => new Date(ms).toISOString().replace(/[-:]/g, "").replace(/\.\d{3}/, "");
  const first = Date.UTC(2020, 0, 6, 9);
  for (let i = 0, size = 0; size < 2 * 1024 * 1024; i += 1) {
    const start = first + i * 6 * 3600_000;
    const event = ["BEGIN:VEVENT", `UID:past-${i}@big.example`, "DTSTAMP:20200101T000000Z", `DTSTART:${stamp(start)}`, `DTEND:${stamp(start + 1800_000)}`];
    event.push(`SUMMARY:過去の打ち合わせ ${i}`, `DESCRIPTION:${"議事録".repeat(30)}`, "END:VEVENT");
    lines.push(...event);
    size += Buffer.byteLength(event.join("\r\n")) + 2;
  }
  const shown = Date.UTC(2027, 2, 30, 13);
  lines.push("BEGIN:VEVENT", "UID:shown@big.example", "DTSTAMP:20200101T000000Z", `DTSTART:${stamp(shown)}`, `DTEND:${stamp(shown + 3600_000)}`);
  lines.push("SUMMARY:全体会議", "END:VEVENT", "END:VCALENDAR", "");
  return lines.join("\r\n");
}

const TEAM = [
  "BEGIN:VCALENDAR",
  "VERSION:2.0",
  "PRODID:-//Example//Published//EN",
  "X-WR-CALNAME:チーム",
  "X-APPLE-CALENDAR-COLOR:#16A34A",
  "BEGIN:VEVENT",
  "UID:review@example.com",
  "DTSTAMP:20260101T000000Z",
  `DTSTART:${todayAt(10)}`,
  `DTEND:${todayAt(11)}`,
  "SUMMARY:設計レビュー",
  "END:VEVENT",
  "END:VCALENDAR",
  "",
].join("\r\n");

describe("published calendars on the planner", () => {
  let dir: string;
  let server: Server;
  let base: string;
  /** Paths the stand-in answers with a sign-in page instead of their calendar. */
  const broken = new Set<string>();
  let daemon: Daemon;
  let launched: LaunchedBrowser;
  let context: BrowserContext;
  let page: Page;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "moradune-published-"));
    const made = certificates(dir);
    const big = bigCalendar();
    server = createServer({ key: made.key, cert: made.cert }, (request, response) => {
      const path = request.url ?? "";
      const calendar = broken.has(path)
        ? undefined
        : path === "/team.ics"
          ? TEAM
          : path === "/big.ics"
            ? big
            : path.startsWith("/fixtures/") && path.endsWith(".ics")
              ? fixture(path.slice("/fixtures/".length))
              : undefined;
      if (calendar !== undefined) {
        response.writeHead(200, { "content-type": "text/calendar; charset=utf-8" });
        response.end(calendar);
      } else {
        // What a calendar server answers once its address needs a sign-in.
        response.writeHead(200, { "content-type": "text/html" });
        response.end(fixture("broken.html"));
      }
    });
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    base = `https://localhost:${(server.address() as AddressInfo).port}`;
    // The stand-in is on this machine: the operator's option lets the daemon reach it.
    daemon = await startDaemon({ args: ["--calendar-private-addresses", "allow", "--calendar-ca-file", made.ca] });
    launched = await launchBrowser();
    context = await launched.browser.newContext({ viewport: { width: 1400, height: 900 }, timezoneId: "UTC" });
    page = await context.newPage();
    await page.goto(`${daemon.url}/`);
    await signInThroughConnect(context, page, { email: "published@example.com", mode: "アカウントを作成", readyTestId: "calendar" });
  });

  afterAll(async () => {
    await launched?.cleanup();
    await daemon?.stop();
    server?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const openCalendarsPage = async (on: Page): Promise<Locator> => {
    await on.getByRole("button", { name: "設定", exact: true }).click();
    const settings = on.getByTestId("settings-dialog");
    await settings.getByRole("navigation").getByRole("button", { name: "カレンダー", exact: true }).click();
    return settings;
  };

  it("subscribes by address, refuses a page that is no calendar, and shows the events on the grid", async () => {
    const settings = await openCalendarsPage(page);

    await settings.getByRole("button", { name: "カレンダーを購読" }).click();
    const dialog = page.getByTestId("calendar-subscribe");
    await dialog.getByLabel("カレンダーのアドレス").fill(`${base}/login.ics`);
    await dialog.getByRole("button", { name: "購読する" }).click();
    await dialog.getByRole("alert").waitFor();
    await dialog.getByLabel("カレンダーのアドレス").fill(`webcal://localhost:${new URL(base).port}/team.ics`);
    await dialog.getByRole("button", { name: "購読する" }).click();
    await dialog.waitFor({ state: "detached" });

    const row = settings.getByTestId("calendar-subscription");
    await row.getByText("チーム", { exact: true }).waitFor();
    expect(await row.getByText(`${base}/team.ics`).count()).toBe(1);
    // Subscriptions do not count as Google connections.
    expect(await settings.getByTestId("google-connection-count").textContent()).toBe("接続数 0/3");
    await shot(page, "calendar-subscriptions");
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });

    const event = page.getByTestId("grid-event").filter({ hasText: "設計レビュー" });
    await event.waitFor();
    expect(await event.textContent()).toContain("チーム");
    await shot(page, "calendar-subscribed-events");
  });

  it("shows the events of real-world calendars in their own zones and reports the one that breaks alone", async () => {
    // The files' own week, in Berlin, where summer time starts on 2027-03-28.
    const berlin = await launched.browser.newContext({ viewport: { width: 1400, height: 900 }, timezoneId: "Europe/Berlin" });
    const planner = await berlin.newPage();
    await planner.clock.install({ time: new Date("2027-03-29T08:00:00+02:00") });
    await planner.goto(`${daemon.url}/`);
    await signInThroughConnect(berlin, planner, { email: "real-world@example.com", mode: "アカウントを作成", readyTestId: "calendar" });

    const settings = await openCalendarsPage(planner);
    const calendars = ["recurring-with-exceptions.ics", "all-day-across-months.ics", "outlook-windows-zones.ics"].map((name) => `/fixtures/${name}`);
    for (const path of [...calendars, "/big.ics"]) {
      await settings.getByRole("button", { name: "カレンダーを購読" }).click();
      const dialog = planner.getByTestId("calendar-subscribe");
      await dialog.getByLabel("カレンダーのアドレス").fill(`${base}${path}`);
      await dialog.getByRole("button", { name: "購読する" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    expect(await settings.getByTestId("calendar-subscription").locator(".google-calendar__name").allTextContents()).toEqual([
      "チーム定例",
      "Holidays",
      "Outlook calendar",
      "大きなカレンダー",
    ]);
    await planner.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });

    // Title, time and calendar of every timed event on the grid, sorted by title and time.
    const timed = () =>
      planner
        .getByTestId("grid-event")
        .evaluateAll((items) =>
          items
            .map((item) => ["title--event", "time", "calendar"].map((part) => item.querySelector(`.grid-item__${part}`)?.textContent ?? "").join(" | "))
            .sort(),
        );
    // Stand-ups at 09:30 on Mondays and Wednesdays, the 24th left out and the 29th moved to 11:00;
    // Outlook's "W. Europe Standard Time" and "Tokyo Standard Time" read as Berlin and Tokyo.
    await expect
      .poll(timed, { timeout: 15_000 })
      .toEqual([
        "Call with Tokyo | 2:00〜3:00 | Outlook calendar",
        "Quarterly review | 14:00〜15:30 | Outlook calendar",
        "Stand-up (moved) | 11:00〜11:15 | チーム定例",
        "Stand-up | 9:30〜9:45 | チーム定例",
        "Stand-up | 9:30〜9:45 | チーム定例",
        "Stand-up | 9:30〜9:45 | チーム定例",
        "Stand-up | 9:30〜9:45 | チーム定例",
        "全体会議 | 15:00〜16:00 | 大きなカレンダー",
      ]);
    // The spring break in the all-day lane on each of its days, from March into April.
    const allDayByDate = await planner.evaluate(() => {
      const headings = [...document.querySelectorAll<HTMLElement>("[data-testid=day-heading]")];
      const dateAt = new Map(headings.map((heading) => [heading.style.left, heading.querySelector(".day-heading__date")?.textContent]));
      return [...document.querySelectorAll<HTMLElement>("[data-testid=all-day-event]")].map(
        (entry) => `${entry.textContent} ${dateAt.get(entry.closest<HTMLElement>("[data-testid=all-day-cell]")?.style.left ?? "")}`,
      );
    });
    expect(allDayByDate).toEqual(["Spring break 31", "Spring break 1", "Spring break 2", "Spring break 3", "Spring break 4"]);
    expect(await planner.getByTestId("toast").count()).toBe(0);
    await shot(planner, "calendar-subscriptions-real-world");

    // The team's address now answers a sign-in page. Once its copy is due again (15 minutes on),
    // it alone is reported; its last good events stay, and the others keep coming.
    broken.add(calendars[0]!);
    execFileSync("sqlite3", ["-cmd", ".timeout 5000", daemon.databasePath, "UPDATE calendar_subscriptions SET fetched_at = fetched_at - 16 * 60000"]);
    await planner.reload();
    const failed = planner.getByTestId("google-load-failed-calendars");
    await failed.waitFor();
    expect(await failed.textContent()).toBe(`チーム定例 (${base}${calendars[0]})`);
    // Not Google's: the notice and the events' labels say calendar only.
    expect(await planner.getByTestId("toast").textContent()).toContain("カレンダーを読み込めませんでした");
    expect(await planner.getByTestId("toast").textContent()).not.toContain("Google");
    expect(await planner.getByTestId("grid-event").filter({ hasText: "Quarterly review" }).getAttribute("aria-label")).toBe("カレンダーの予定: Quarterly review");
    await expect.poll(timed).toHaveLength(8);
    await shot(planner, "calendar-subscription-failing");
    await berlin.close();
  });
});
