// Published calendars on the planner, end to end: a local HTTPS stand-in with its own certificate
// authority serves a calendar; the calendar settings page subscribes to it, and its events appear on
// the week grid beside the tasks, through the same event list as Google's.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./browser";
import { startDaemon, type Daemon } from "./daemon";
import { signInThroughConnect } from "./planner-session";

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
  let daemon: Daemon;
  let launched: LaunchedBrowser;
  let context: BrowserContext;
  let page: Page;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "moradune-published-"));
    const made = certificates(dir);
    server = createServer({ key: made.key, cert: made.cert }, (request, response) => {
      if (request.url === "/team.ics") {
        response.writeHead(200, { "content-type": "text/calendar; charset=utf-8" });
        response.end(TEAM);
      } else {
        response.writeHead(200, { "content-type": "text/html" });
        response.end("<!doctype html><title>Sign in</title>");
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

  it("subscribes by address, refuses a page that is no calendar, and shows the events on the grid", async () => {
    await page.getByRole("button", { name: "設定", exact: true }).click();
    const settings = page.getByTestId("settings-dialog");
    await settings.getByRole("navigation").getByRole("button", { name: "カレンダー", exact: true }).click();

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
    expect(await settings.getByTestId("google-connection-count").textContent()).toBe("接続数0/3");
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });

    const event = page.getByTestId("grid-event").filter({ hasText: "設計レビュー" });
    await event.waitFor();
    expect(await event.textContent()).toContain("チーム");
  });
});
