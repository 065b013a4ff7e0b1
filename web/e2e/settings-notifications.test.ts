// The "通知" page against the real daemon: a first machine seeds the shared record from its own
// values, each change saves at once, and the per-machine switches never reach the backend.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { backend, daemonAndBrowser, signInThroughConnect } from "./planner-session";

type Shared = { dailyReview: { enabled: boolean; timeOfDay: string; skipWeekends: boolean }; taskNotify: { enabled: boolean; leadMin: number; includeBlocks: boolean } };

const shared = (page: Page) => backend<Shared | null>(page, { kind: "query", name: "notificationPreferences.get", args: {} });

async function sharedOnceItHolds(page: Page, check: (value: Shared | null) => boolean): Promise<Shared | null> {
  let value = await shared(page);
  for (let attempt = 0; attempt < 50 && !check(value); attempt++) {
    await page.waitForTimeout(100);
    value = await shared(page);
  }
  return value;
}

describe("the notifications settings page against the real daemon", () => {
  const rig = daemonAndBrowser();

  it("seeds the backend from this machine, then saves every change", async () => {
    const context = await rig.launched.browser.newContext({ viewport: { width: 1180, height: 800 } });
    const page = await context.newPage();
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/`);
    // This machine's older settings: the review at 21:30 on weekdays, reminders 15 minutes ahead.
    await page.evaluate(() => {
      localStorage.setItem("moradune.reminders", JSON.stringify([{ enabled: true, timeOfDay: "21:30", freq: "weekly", weekdays: [1, 2, 3, 4, 5] }]));
      localStorage.setItem("moradune.taskNotify", JSON.stringify({ startBeforeMin: 15, gcalEnabled: true }));
    });
    await page.reload();
    await signInThroughConnect(context, page, { email: "tsuchi@example.com", mode: "アカウントを作成", readyTestId: "main-frame" });

    expect(await page.evaluate(() => localStorage.getItem("moradune.reminders"))).toBeNull();
    expect(await sharedOnceItHolds(page, (value) => value !== null)).toEqual({
      dailyReview: { enabled: true, timeOfDay: "21:30", skipWeekends: true },
      taskNotify: { enabled: true, leadMin: 15, includeBlocks: false },
    });

    await page.getByRole("button", { name: "設定", exact: true }).click();
    const settings = page.getByTestId("settings-dialog");
    await settings.getByRole("navigation").getByRole("button", { name: "通知" }).click();
    await settings.getByRole("heading", { name: "通知", exact: true }).waitFor();
    const toggle = (name: string) => settings.getByRole("switch", { name: new RegExp(`^${name}`) });
    expect(await toggle("毎日通知する").isChecked()).toBe(true);
    expect(await toggle("週末は鳴らさない").isChecked()).toBe(true);
    expect(await toggle("Googleカレンダーの予定も通知する").isChecked()).toBe(true);
    const lead = settings.getByRole("combobox", { name: "通知のタイミング" });
    expect(await lead.inputValue()).toBe("15");
    expect(await lead.locator("option").allTextContents()).toEqual(["ちょうど", "5分前", "10分前", "15分前", "30分前"]);

    await lead.selectOption({ label: "ちょうど" });
    await toggle("タイムブロックも通知する").click();
    await toggle("週末は鳴らさない").click();
    await toggle("終了時刻に未完了なら通知").click();
    await toggle("実行中のタスクが予定の長さを超えたら通知").click();
    expect(await sharedOnceItHolds(page, (value) => value?.dailyReview.skipWeekends === false && value.taskNotify.includeBlocks)).toEqual({
      dailyReview: { enabled: true, timeOfDay: "21:30", skipWeekends: false },
      taskNotify: { enabled: true, leadMin: 0, includeBlocks: true },
    });
    // The end and overrun reminders stay on this machine.
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("moradune.taskNotify"))) ?? "{}")).toMatchObject({ endEnabled: false, overrunEnabled: false, gcalEnabled: true });

    await toggle("開始前に通知").click();
    expect(await lead.isDisabled()).toBe(true);
    expect((await sharedOnceItHolds(page, (value) => value?.taskNotify.enabled === false))?.taskNotify.enabled).toBe(false);
    expect(problems).toEqual([]);
    await context.close();
  });
});
