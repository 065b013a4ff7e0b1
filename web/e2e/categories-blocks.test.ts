// Categories and time blocks on the "タスク" settings page against the real daemon: categories
// created, recoloured, decorated, reordered (the inbox groups follow) and deleted; a weekly time block
// that shows on the calendar behind a task and shrinks the day's free time in the fill ring.

import type { BrowserContext, Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { at, backend, createTask, daemonAndBrowser, shot, signInThroughConnect } from "./planner-session";

interface StoredCategory {
  _id: string;
  name: string;
  color: string;
  emoji?: string;
  emojiSvg?: string;
}

const listCategories = (page: Page) => backend<StoredCategory[]>(page, { kind: "query", name: "categories.list", args: {} });
const rowNames = (settings: Locator) => settings.getByTestId("category-row").locator(".record-list__name").allTextContents();
const inboxHeadings = (page: Page) => page.getByTestId("inbox-heading").allTextContents();
const todayRing = (page: Page) => page.locator('[data-testid="day-heading"].is-today [data-testid="fill-ring"]').getAttribute("title");

describe("categories and time blocks against the real daemon", () => {
  const rig = daemonAndBrowser();
  let context: BrowserContext;
  let page: Page;
  const problems: string[] = [];

  beforeAll(async () => {
    context = await rig.launched.browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/`);
    await signInThroughConnect(context, page, { email: "jiro@example.com", mode: "アカウントを作成", readyTestId: "inbox" });
  });

  const openTasksPage = async () => {
    await page.getByRole("button", { name: "設定", exact: true }).click();
    const settings = page.getByTestId("settings-dialog");
    await settings.getByRole("navigation").getByRole("button", { name: "タスク" }).click();
    await settings.getByRole("heading", { name: "タスク", exact: true }).waitFor();
    return settings;
  };

  it("creates, recolours, reorders and deletes categories, and the inbox follows their order", async () => {
    const settings = await openTasksPage();
    await settings.getByText("まだカテゴリがありません").waitFor();
    await settings.getByText("まだタイムブロックがありません").waitFor();

    // A new category: teal, named with Enter.
    await settings.getByRole("button", { name: "新規カテゴリ" }).click();
    let editor = page.getByTestId("category-editor");
    await editor.getByRole("heading", { name: "新しいカテゴリ" }).waitFor();
    const create = editor.getByRole("button", { name: "作成" });
    expect(await create.isDisabled()).toBe(true);
    const name = editor.getByPlaceholder("カテゴリ名");
    expect(await name.evaluate((element) => element === document.activeElement)).toBe(true);
    await name.fill("  仕事 ");
    expect(await editor.getByRole("button", { name: "#14b8a6" }).getAttribute("aria-pressed")).toBe("true");
    await name.press("Enter");
    await editor.waitFor({ state: "detached" });
    await expect.poll(() => rowNames(settings)).toEqual(["仕事"]);

    // A second one in blue with an emoji, which the rows and the stored record both carry.
    await settings.getByRole("button", { name: "新規カテゴリ" }).click();
    editor = page.getByTestId("category-editor");
    await editor.getByPlaceholder("カテゴリ名").fill("家");
    await editor.getByRole("button", { name: "ブルー" }).click();
    expect(await editor.getByRole("button", { name: "#3b82f6" }).getAttribute("aria-pressed")).toBe("true");
    await editor.getByPlaceholder("絵文字を検索").fill("house");
    await editor.getByTitle("house", { exact: true }).click();
    await expect.poll(() => editor.getByTestId("category-mark").locator("img").count()).toBe(1);
    await shot(page, "category-editor");
    await editor.getByRole("button", { name: "作成" }).click();
    await editor.waitFor({ state: "detached" });
    await expect.poll(() => rowNames(settings)).toEqual(["仕事", "家"]);
    let stored = await listCategories(page);
    expect(stored.map(({ name, color, emoji }) => ({ name, color, emoji }))).toEqual([
      { name: "仕事", color: "#14b8a6" },
      { name: "家", color: "#3b82f6", emoji: "house" },
    ]);
    expect(stored[1]!.emojiSvg).toMatch(/^<svg/);
    expect(await settings.getByTestId("category-row").nth(1).locator("img").getAttribute("src")).toMatch(/^data:image\/svg\+xml/);

    // Recoloured: a family sets its middle shade, a shade sets itself.
    await settings.getByTestId("category-row").first().getByRole("button").click();
    editor = page.getByTestId("category-editor");
    await editor.getByRole("heading", { name: "カテゴリを編集" }).waitFor();
    expect(await editor.getByRole("button", { name: "ティール" }).getAttribute("aria-pressed")).toBe("true");
    await editor.getByRole("button", { name: "パープル" }).click();
    await editor.getByRole("button", { name: "#6d28d9" }).click();
    await editor.getByRole("button", { name: "保存" }).click();
    await editor.waitFor({ state: "detached" });
    await expect.poll(async () => (await listCategories(page))[0]!.color).toBe("#6d28d9");
    await shot(page, "categories-section");

    // The inbox groups follow the order; a drag of 家 onto 仕事 swaps both.
    await settings.getByRole("button", { name: "閉じる" }).last().click();
    await settings.waitFor({ state: "detached" });
    await createTask(page, { title: "見積もりを送る", categoryName: "仕事" });
    await createTask(page, { title: "棚を直す", categoryName: "家" });
    await expect.poll(() => inboxHeadings(page)).toEqual(["仕事1", "家1"]);
    const again = await openTasksPage();
    const rows = again.getByTestId("category-row");
    await rows.nth(1).dragTo(rows.nth(0));
    await expect.poll(async () => (await listCategories(page)).map((category) => category.name)).toEqual(["家", "仕事"]);
    expect(await rowNames(again)).toEqual(["家", "仕事"]);
    await expect.poll(() => inboxHeadings(page)).toEqual(["家1", "仕事1"]);

    // Deleted after the confirmation; "やめる" first takes the footer back.
    await rows.filter({ hasText: "家" }).getByRole("button").click();
    editor = page.getByTestId("category-editor");
    await editor.getByTitle("カテゴリを削除").click();
    await editor.getByText("削除しますか？").waitFor();
    await editor.getByRole("button", { name: "やめる" }).click();
    await editor.getByRole("button", { name: "保存" }).waitFor();
    await editor.getByTitle("カテゴリを削除").click();
    await editor.getByRole("button", { name: "削除", exact: true }).click();
    await editor.waitFor({ state: "detached" });
    await expect.poll(() => rowNames(again)).toEqual(["仕事"]);
    stored = await listCategories(page);
    expect(stored.map((category) => category.name)).toEqual(["仕事"]);
    await again.getByRole("button", { name: "閉じる" }).last().click();
    await again.waitFor({ state: "detached" });
    expect(problems).toEqual([]);
  });

  it("creates a weekly time block that shows behind a task on the calendar and in the fill ring", async () => {
    const task = await createTask(page, { title: "資料を読む", scheduledStart: at(0, 10), durationMin: 180 });
    const gridTask = page.locator(`[data-testid="grid-task"][data-task-id="${task}"]`);
    await gridTask.waitFor();
    await expect.poll(() => todayRing(page)).toBe("この日の埋まり具合19%");

    const settings = await openTasksPage();
    await settings.getByRole("button", { name: "新規ブロック" }).click();
    const editor = page.getByTestId("block-editor");
    await editor.getByRole("heading", { name: "新しいタイムブロック" }).waitFor();
    expect(await editor.getByTestId("block-length").textContent()).toBe("8時間（翌日まで）");
    await editor.getByPlaceholder("例: 就寝、夜ご飯").fill("午前の充電");
    await editor.getByRole("button", { name: "週ごと" }).click();
    for (const [field, text] of [["block-start", "0000"], ["block-end", "1200"]] as const) {
      const input = editor.getByTestId(field);
      await input.click();
      await input.fill(text);
      await input.press("Enter");
    }
    expect(await editor.getByTestId("block-length").textContent()).toBe("12時間");
    await shot(page, "block-editor");
    await editor.getByRole("button", { name: "作成" }).click();
    await editor.waitFor({ state: "detached" });
    const weekday = "日月火水木金土"[new Date().getDay()];
    await expect.poll(() => settings.getByTestId("block-row").textContent()).toBe(`午前の充電毎週 ${weekday} 00:00〜12:00`);
    const [rule] = await backend<Record<string, unknown>[]>(page, { kind: "query", name: "recurring.list", args: { kind: "block" } });
    expect(rule).toMatchObject({ title: "午前の充電", color: "#94a3b8", freq: "weekly", weekdays: [new Date().getDay()], timeOfDay: "00:00", durationMin: 720, startDate: at(0, 0) });
    expect(rule).not.toHaveProperty("interval");
    expect(rule).not.toHaveProperty("endDate");
    await settings.getByRole("button", { name: "閉じる" }).last().click();
    await settings.waitFor({ state: "detached" });

    // Today's block is on the grid, under the task where both overlap; the free day is 12 hours now.
    // The first instance is today's: the block starts today.
    const block = page.getByTestId("grid-block");
    await block.first().waitFor();
    await expect.poll(() => todayRing(page)).toBe("この日の埋まり具合25%");
    await gridTask.evaluate((element) => element.scrollIntoView({ block: "center" }));
    const box = (await gridTask.boundingBox())!;
    const blockBox = (await block.first().boundingBox())!;
    const todayBox = (await page.locator('[data-testid="day-column"].is-today').boundingBox())!;
    expect(blockBox.x).toBeGreaterThanOrEqual(todayBox.x);
    expect(blockBox.x + blockBox.width).toBeLessThanOrEqual(todayBox.x + todayBox.width + 1);
    const overlapY = (box.y + Math.min(box.y + box.height, blockBox.y + blockBox.height)) / 2;
    const topmost = await page.evaluate(
      ({ x, y }) => document.elementFromPoint(x, y)?.closest("[data-testid]")?.getAttribute("data-testid"),
      { x: box.x + box.width / 2, y: overlapY },
    );
    expect(topmost).toBe("grid-task");
    await shot(page, "time-block-on-calendar");
    expect(problems).toEqual([]);
  });
});
