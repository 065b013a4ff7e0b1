// The inbox against the real daemon: two entries reordered, one moved into another category over its
// heading, one dragged onto the calendar and a planned task dragged back, each change read from the
// backend after a reload.

import type { BrowserContext, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { at, backend, createTask as create, daemonAndBrowser, getTask, signInThroughConnect, waitForBackend } from "./planner-session";

const HOUR_PX = 96;

const entry = (id: string) => `[data-testid="inbox-entry"][data-task-id="${id}"]`;

async function inboxIds(page: Page): Promise<string[]> {
  return page.locator('[data-testid="inbox-entry"]').evaluateAll((rows) => rows.map((row) => (row as HTMLElement).dataset.taskId ?? ""));
}

describe("the inbox against the real daemon", () => {
  const rig = daemonAndBrowser();
  let context: BrowserContext;
  let page: Page;
  const problems: string[] = [];

  beforeAll(async () => {
    context = await rig.launched.browser.newContext({ viewport: { width: 1400, height: 860 } });
    page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/`);
    await signInThroughConnect(context, page, { email: "hanako@example.com", mode: "アカウントを作成", readyTestId: "inbox" });
  });

  it("reorders, moves between categories, plans an entry and takes a planned task back", async () => {
    const work = await backend<string>(page, { kind: "mutation", name: "categories.create", args: { name: "仕事", color: "#3b82f6" } });
    const first = await create(page, { title: "見積もりを送る", categoryName: "仕事" });
    const second = await create(page, { title: "議事録をまとめる", categoryName: "仕事" });
    const loose = await create(page, { title: "本を返す" });
    const toPlan = await create(page, { title: "歯医者を予約する" });
    const planned = await create(page, { title: "請求書を確認する", scheduledStart: at(0, 10), durationMin: 60 });
    await page.locator(entry(toPlan)).waitFor();
    expect(await inboxIds(page)).toEqual([first, second, loose, toPlan]);
    await expect.poll(() => page.getByTestId("inbox-heading").allTextContents()).toEqual(["仕事2", "カテゴリなし2"]);

    // Down onto the next entry of the same category: the two swap.
    await page.locator(entry(first)).dragTo(page.locator(entry(second)));
    await expect.poll(() => inboxIds(page)).toEqual([second, first, loose, toPlan]);
    await expect.poll(async () => (await getTask(page, second)).inboxOrder! < (await getTask(page, first)).inboxOrder!).toBe(true);

    // Over the heading of 仕事: to the top of that category, with the category.
    await page.locator(entry(loose)).dragTo(page.locator(`[data-testid="inbox-heading"][data-key="${work}"]`));
    expect((await waitForBackend(page, loose, (task) => task.categoryId === work)).categoryId).toBe(work);
    await expect.poll(() => inboxIds(page)).toEqual([loose, second, first, toPlan]);

    // Onto 14:00 of tomorrow (a time that never turns overdue while the suite runs): the entry's
    // grabbed top edge decides the time; it leaves the inbox.
    const width = (await page.locator('[data-testid="day-heading"]').first().boundingBox())!.width;
    const today = await page.locator('[data-testid="day-column"].is-today').evaluate((element) => (element as HTMLElement).offsetLeft);
    const grab = 8;
    await page.locator(entry(toPlan)).dragTo(page.locator(".week-grid__days"), {
      sourcePosition: { x: 20, y: grab },
      targetPosition: { x: today + width * 1.5, y: 14 * HOUR_PX + grab + 3 },
    });
    expect(await waitForBackend(page, toPlan, (task) => task.scheduledStart !== undefined)).toMatchObject({ scheduledStart: at(1, 14), durationMin: 15 });
    await page.locator(entry(toPlan)).waitFor({ state: "detached" });

    // A planned task moved from the grid onto the panel goes back to the inbox.
    const gridItem = page.locator(`[data-testid="grid-task"][data-task-id="${planned}"]`);
    await gridItem.evaluate((element) => element.scrollIntoView({ block: "center", inline: "center" }));
    const item = (await gridItem.boundingBox())!;
    const panel = (await page.getByTestId("inbox").boundingBox())!;
    await page.mouse.move(item.x + item.width / 2, item.y + 20);
    await page.mouse.down();
    await page.mouse.move(panel.x + panel.width / 2, panel.y + panel.height / 2, { steps: 12 });
    await page.getByTestId("inbox-return").waitFor({ timeout: 5000 });
    await page.mouse.up();
    expect((await waitForBackend(page, planned, (task) => task.scheduledStart === undefined)).scheduledStart).toBeUndefined();

    // After a reload the backend's order and categories are what the inbox shows.
    await page.reload();
    await page.locator(entry(planned)).waitFor();
    expect(await inboxIds(page)).toEqual([loose, second, first, planned]);
    expect(await getTask(page, toPlan)).toMatchObject({ scheduledStart: at(1, 14) });
    expect((await getTask(page, planned)).scheduledStart).toBeUndefined();
    expect((await getTask(page, loose)).categoryId).toBe(work);
    expect(problems).toEqual([]);
  });

  it("keeps a folded group folded across a reload and lists yesterday's open task as overdue", async () => {
    const late = await create(page, { title: "昨日の電話", scheduledStart: at(-1, 9, 5), durationMin: 30 });
    const none = page.locator('[data-testid="inbox-heading"][data-key="none"]');
    await none.click();
    await expect.poll(() => none.getAttribute("aria-expanded")).toBe("false");
    await page.reload();
    await page.getByTestId("inbox").waitFor();
    expect(await none.getAttribute("aria-expanded")).toBe("false");
    // Only the three entries of 仕事 remain shown; the uncategorised one is folded away.
    await expect.poll(() => inboxIds(page).then((ids) => ids.length)).toBe(3);
    await expect.poll(() => page.getByTestId("overdue-count").textContent()).toBe("1");
    await page.getByTestId("overdue-tab").click();
    const row = page.locator(`[data-testid="overdue-entry"][data-task-id="${late}"]`);
    await expect.poll(() => row.textContent()).toContain("9:05");
    expect(await page.locator(".inbox__day").first().textContent()).toMatch(/^昨日 \d+\/\d+（[日月火水木金土]）$/);

    // An overdue entry dropped on the panel itself goes back to the inbox.
    await row.dragTo(page.locator(".inbox__list"), { targetPosition: { x: 40, y: 300 } });
    expect((await waitForBackend(page, late, (task) => task.scheduledStart === undefined)).scheduledStart).toBeUndefined();
    await page.getByText("やり残しはありません").waitFor();
    expect(problems).toEqual([]);
  });
});
