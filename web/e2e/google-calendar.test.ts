// Google Calendar against the real daemon and the local Google stand-in: an account connected
// through the consent redirect, its events on the calendar and in the fill ring, a calendar hidden,
// one renamed and recoloured, and the account disconnected.

import type { ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./browser";
import { spawnListening, startDaemon, type Daemon } from "./daemon";
import { backend, shot, signInThroughConnect } from "./planner-session";

const STANDIN = resolve(import.meta.dirname, "../../build/tests/server/google-standin");
const CLIENT_ID = "e2e-client";
const CLIENT_SECRET = "e2e-secret";

interface Overview {
  maxAccounts: number;
  connections: { _id: string; googleEmail: string; status: string; calendars: { _id: string; name: string; visible: boolean; displayName?: string; displayColor?: string }[] }[];
}

const overview = (page: Page) => backend<Overview>(page, { kind: "query", name: "googleCalendar.overview", args: {} });
const eventTitles = (page: Page) => page.getByTestId("grid-event").evaluateAll((items) => items.map((item) => item.getAttribute("aria-label")).sort());
const todayRing = (page: Page) => page.locator('[data-testid="day-heading"].is-today [data-testid="fill-ring"]').getAttribute("title");

describe("Google Calendar against the real daemon and the Google stand-in", () => {
  let standin: ChildProcess;
  let daemon: Daemon;
  let launched: LaunchedBrowser;
  let context: BrowserContext;
  let page: Page;
  const problems: string[] = [];

  beforeAll(async () => {
    if (!existsSync(STANDIN)) throw new Error(`${STANDIN} is missing: build the tests first (make)`);
    const started = await spawnListening("the Google stand-in", STANDIN, ["--listen", "127.0.0.1:0", "--client-id", CLIENT_ID, "--client-secret", CLIENT_SECRET]);
    standin = started.child;
    daemon = await startDaemon({
      args: [
        "--google-calendar-auth-base", started.url,
        "--google-calendar-token-base", started.url,
        "--google-calendar-api-base", started.url,
        "--google-calendar-client-id", CLIENT_ID,
      ],
      env: { MORADUNE_GCAL_CLIENT_SECRET: CLIENT_SECRET },
    });
    launched = await launchBrowser();
    // The stand-in's events sit on today's UTC date.
    context = await launched.browser.newContext({ viewport: { width: 1400, height: 900 }, timezoneId: "UTC" });
    page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${daemon.url}/`);
    await signInThroughConnect(context, page, { email: "gcal@example.com", mode: "アカウントを作成", readyTestId: "calendar" });
  });

  afterAll(async () => {
    await launched?.cleanup();
    await daemon?.stop();
    standin?.kill("SIGTERM");
  });

  const openGooglePage = async (): Promise<Locator> => {
    await page.getByRole("button", { name: "設定", exact: true }).click();
    const settings = page.getByTestId("settings-dialog");
    await settings.getByRole("navigation").getByRole("button", { name: "カレンダー", exact: true }).click();
    await settings.getByRole("heading", { name: "カレンダー", exact: true }).waitFor();
    return settings;
  };
  const closeSettings = async (settings: Locator) => {
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
  };

  it("connects through the consent redirect and shows the events on the calendar and in the fill ring", async () => {
    expect(await todayRing(page)).toBe("この日の埋まり具合0%");
    // Without connections there is nothing to load and nothing to report.
    expect(await page.getByTestId("toast").count()).toBe(0);
    const settings = await openGooglePage();
    await settings.getByText("Googleアカウントはまだ接続されていません").waitFor();
    expect(await settings.getByTestId("google-connection-count").textContent()).toBe("接続数 0/3");

    const consent = context.waitForEvent("page");
    await settings.getByRole("button", { name: "アカウントを追加" }).click();
    const popup = await consent;
    // The consent page approves at once and sends the browser back to the daemon's callback.
    await popup.waitForURL((address) => address.origin === daemon.url);

    const card = settings.getByTestId("google-connection");
    await card.getByText("standin@example.com", { exact: true }).first().waitFor();
    await card.getByText("接続済み").waitFor();
    expect(await settings.getByTestId("google-connection-count").textContent()).toBe("接続数 1/3");
    expect(await card.getByTestId("google-calendar").locator(".google-calendar__name").allTextContents()).toEqual(["standin@example.com", "家族"]);
    expect(await card.getByText("メイン").count()).toBe(1);
    await popup.close();
    await shot(page, "google-settings");
    await closeSettings(settings);

    await expect
      .poll(() => eventTitles(page))
      .toEqual(["Googleカレンダーの予定: レビュー", "Googleカレンダーの予定: 夕食", "Googleカレンダーの予定: 朝会"]);
    const review = page.getByTestId("grid-event").filter({ hasText: "レビュー" });
    expect(await review.getAttribute("title")).toBe("レビュー — standin@example.com");
    expect(await review.evaluate((element) => getComputedStyle(element).opacity)).toBe("0.7");
    expect(await page.getByTestId("all-day-event").count()).toBe(2);
    // Three one-hour events on a 16-hour day.
    expect(await todayRing(page)).toBe("この日の埋まり具合19%");
    await shot(page, "google-calendar");
  });

  it("hides a calendar, renames and recolours another, and disconnects", async () => {
    let settings = await openGooglePage();
    const family = settings.getByTestId("google-calendar").filter({ hasText: "家族" });
    await family.getByRole("checkbox").uncheck();
    await expect.poll(async () => (await overview(page)).connections[0]?.calendars.map((calendar) => calendar.visible)).toEqual([true, false]);

    const primary = settings.getByTestId("google-calendar").filter({ hasText: "standin@example.com" });
    await primary.getByRole("button", { name: "表示名・アイコン・色を編集" }).click();
    const dialog = page.getByTestId("calendar-appearance");
    await dialog.getByText("元の名前: standin@example.com").waitFor();
    const name = dialog.getByPlaceholder("standin@example.com");
    expect(await name.evaluate((element) => element === document.activeElement)).toBe(true);
    await name.fill("  仕事  ");
    await dialog.getByRole("button", { name: "ブルー" }).click();
    await shot(page, "google-appearance");
    await name.press("Enter");
    await dialog.waitFor({ state: "detached" });
    const stored = (await overview(page)).connections[0]?.calendars[0];
    expect({ displayName: stored?.displayName, displayColor: stored?.displayColor }).toEqual({ displayName: "仕事", displayColor: "#3b82f6" });
    await settings.getByTestId("google-calendar").locator(".google-calendar__name").filter({ hasText: "仕事" }).waitFor();
    await closeSettings(settings);

    // The family calendar's events are gone; the renamed calendar's show its new name and colour.
    await expect.poll(() => eventTitles(page)).toEqual(["Googleカレンダーの予定: レビュー", "Googleカレンダーの予定: 朝会"]);
    expect(await page.getByTestId("all-day-event").count()).toBe(0);
    const standup = page.getByTestId("grid-event").filter({ hasText: "朝会" });
    await expect.poll(() => standup.getAttribute("title")).toBe("朝会 — 仕事");
    expect(await standup.evaluate((element) => getComputedStyle(element).borderLeftColor)).toBe("rgb(59, 130, 246)");

    settings = await openGooglePage();
    await settings.getByRole("button", { name: "接続を解除" }).click();
    const confirm = page.getByTestId("google-disconnect");
    await confirm.getByText("standin@example.comの予定はMoraduneから非表示になります。Google側の予定は変更されません。").waitFor();
    await confirm.getByRole("button", { name: "接続を解除" }).click();
    await confirm.waitFor({ state: "detached" });
    await settings.getByText("Googleアカウントはまだ接続されていません").waitFor();
    await closeSettings(settings);
    await expect.poll(() => page.getByTestId("grid-event").count()).toBe(0);
    expect(await todayRing(page)).toBe("この日の埋まり具合0%");
    expect(problems).toEqual([]);
  });
});
