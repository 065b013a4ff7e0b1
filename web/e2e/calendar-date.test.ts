// The calendar in a window that stays open for weeks, against the real daemon: with the page's
// clock moved on by two weeks the grid's days follow the date, the current-time line stays on
// screen and "今日" lands on today.

import { describe, expect, it } from "vitest";
import { daemonAndBrowser, signInThroughConnect } from "./planner-session";

const DAY_MS = 86_400_000;

describe("the calendar in a window open for weeks", () => {
  const rig = daemonAndBrowser();

  it("follows the date two weeks on", async () => {
    const context = await rig.launched.browser.newContext({ viewport: { width: 1280, height: 860 } });
    context.setDefaultTimeout(10_000);
    const page = await context.newPage();
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(error.message));
    await page.clock.install();
    await page.goto(`${rig.daemon.url}/`);
    await signInThroughConnect(context, page, { email: "weeks@example.com", mode: "アカウントを作成", readyTestId: "week-grid" });
    await page.getByTestId("now-line").waitFor();

    await page.clock.fastForward(14 * DAY_MS);
    await page.getByTestId("now-line").waitFor();
    const today = await page.evaluate(() => new Date().getDate());
    expect(await page.locator(".day-heading.is-today .day-heading__date").textContent()).toBe(String(today));

    // "今日" puts yesterday leftmost, so today is the second column in view.
    await page.getByRole("button", { name: "今日", exact: true }).click();
    await page.waitForFunction(() => {
      const grid = document.querySelector<HTMLElement>("[data-testid=week-grid]");
      const heading = document.querySelector<HTMLElement>(".day-heading.is-today");
      if (!grid || !heading) return false;
      return Math.abs(grid.scrollLeft - (parseFloat(heading.style.left) - heading.offsetWidth)) < 2;
    });
    expect(problems).toEqual([]);
    await context.close();
  });
});
