// The task editor against the real daemon: every field of a task edited and saved, the task made to
// repeat weekly on two weekdays (the rule read back from the backend), a task carried over with its
// continuation planned and completed so that the whole chain reads done, and a carry-over undone.

import type { BrowserContext, Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import type { Task } from "../src/domain/records";
import { at, backend, createTask, daemonAndBrowser, getRule, settled, shot, signInThroughConnect } from "./planner-session";

const getTask = (page: Page, id: string) => backend<Task | null>(page, { kind: "query", name: "tasks.get", args: { id } });

const two = (value: number) => String(value).padStart(2, "0");

/** "YYYY-MM-DD" of the day `offset` days from today. */
function dateText(offset: number): string {
  const date = new Date(at(offset, 0));
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

const weekdayOf = (offset: number) => new Date(at(offset, 12)).getDay();
const monthIndex = (offset: number) => {
  const date = new Date(at(offset, 12));
  return date.getFullYear() * 12 + date.getMonth();
};

describe("the task editor against the real daemon", () => {
  const rig = daemonAndBrowser();
  let context: BrowserContext;
  let page: Page;
  const problems: string[] = [];
  const editor = () => page.getByTestId("task-editor");

  beforeAll(async () => {
    context = await rig.launched.browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/`);
    await signInThroughConnect(context, page, { email: "editor@example.com", mode: "アカウントを作成", readyTestId: "week-grid" });
  });

  async function openFromCalendar(id: string): Promise<Locator> {
    const item = page.locator(`[data-testid="grid-task"][data-task-id="${id}"]`).first();
    await item.waitFor();
    await item.evaluate((element) => element.scrollIntoView({ block: "center", inline: "center" }));
    await item.click({ position: { x: 12, y: 10 } });
    await editor().waitFor();
    // Saving waits for the notes.
    await expect.poll(() => editor().getByLabel("メモ").isEnabled()).toBe(true);
    return editor();
  }

  /** Picks day `offset` in the date menu's month, stepping from the month of `shownOffset`. */
  async function pickDay(dialog: Locator, offset: number, shownOffset: number): Promise<void> {
    await dialog.getByTestId("date-menu").click();
    const menu = page.getByTestId("date-menu-list");
    for (let step = monthIndex(shownOffset); step < monthIndex(offset); step++) await menu.getByRole("button", { name: "次の月" }).click();
    await menu.locator(`[data-date="${dateText(offset)}"]`).click();
    await menu.waitFor({ state: "detached" });
  }

  it("edits every field of a task and makes it repeat weekly on two weekdays", async () => {
    const work = await backend<string>(page, { kind: "mutation", name: "categories.create", args: { name: "仕事", color: "#3b82f6" } });
    const id = await createTask(page, { title: "原稿を書く", scheduledStart: at(1, 10), durationMin: 60 });
    const dialog = await openFromCalendar(id);
    expect(await dialog.getByRole("heading").textContent()).toBe("タスクを編集");

    await dialog.getByLabel("タスク名").fill("原稿を仕上げる");
    // Escape in a menu closes the menu and leaves the editor open.
    await dialog.getByTestId("category-picker").click();
    await page.keyboard.press("Escape");
    await page.getByRole("menuitemradio", { name: "仕事" }).waitFor({ state: "detached" });
    await dialog.getByTestId("date-menu").click();
    await shot(page, "editor-date-menu");
    await page.keyboard.press("Escape");
    await page.getByTestId("date-menu-list").waitFor({ state: "detached" });
    await page.waitForTimeout(400);
    expect(await editor().isVisible()).toBe(true);
    await dialog.getByTestId("category-picker").click();
    await page.getByRole("menuitemradio", { name: "仕事" }).click();
    await pickDay(dialog, 2, 1);

    // The start typed as digits and taken with Enter; the end typed as 午後3 and applied by a press outside.
    const start = dialog.getByTestId("start-time");
    await start.click();
    await shot(page, "editor-time-list");
    await start.fill("1400");
    await start.press("Enter");
    expect(await start.inputValue()).toBe("14:00");
    const end = dialog.getByTestId("end-time");
    await end.click();
    await end.fill("7");
    await end.press("Escape");
    expect(await end.inputValue()).toBe("11:00");
    await end.click();
    await end.fill("午後3");
    await page.getByText("日付", { exact: true }).click();
    expect(await end.inputValue()).toBe("15:00");
    await expect.poll(() => editor().isVisible()).toBe(true);

    // Weekly: the task's own weekday is on; the new date's weekday is added.
    await dialog.getByRole("button", { name: "週ごと", exact: true }).click();
    const letters = [..."日月火水木金土"];
    const toggles = dialog.getByRole("group", { name: "曜日" });
    expect(await toggles.getByRole("button", { pressed: true }).allTextContents()).toEqual([letters[weekdayOf(1)]]);
    await toggles.getByRole("button", { name: letters[weekdayOf(2)]!, exact: true }).click();
    await dialog.getByLabel("メモ").fill("  参考資料は共有フォルダに  ");
    await shot(page, "editor-filled");
    await dialog.getByRole("button", { name: "保存", exact: true }).click();
    await editor().waitFor({ state: "detached" });

    const saved = await settled(() => getTask(page, id), (task) => task?.recurringTaskId !== undefined);
    expect(saved).toMatchObject({ title: "原稿を仕上げる", categoryId: work, notes: "参考資料は共有フォルダに", scheduledStart: at(2, 14), durationMin: 60 });
    const rule = await getRule(page, saved!.recurringTaskId!);
    expect(rule).toMatchObject({ freq: "weekly", weekdays: [weekdayOf(1), weekdayOf(2)].sort((a, b) => a - b), timeOfDay: "14:00", durationMin: 60, title: "原稿を仕上げる" });
    expect(rule?.interval).toBeUndefined();

    // Opened again, the occurrence shows its rule.
    const again = await openFromCalendar(id);
    await again.getByText("変更は今後の予定にも反映されます").waitFor();
    await expect.poll(() => again.getByRole("button", { name: "週ごと", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await again.getByRole("button", { name: "キャンセル" }).click();
    await editor().waitFor({ state: "detached" });
    expect(problems).toEqual([]);
  });

  it("keeps the length of a task of a day or more through a title-only save, and shows its end's day", async () => {
    const id = await createTask(page, { title: "合宿", scheduledStart: at(1, 9), durationMin: 25 * 60 });
    const dialog = await openFromCalendar(id);
    expect(await dialog.locator('[data-testid="end-day"] option:checked').textContent()).toBe("翌日");
    expect(await dialog.getByTestId("end-time").inputValue()).toBe("10:00");
    await dialog.getByLabel("タスク名").fill("合宿の準備");
    await dialog.getByRole("button", { name: "保存", exact: true }).click();
    await editor().waitFor({ state: "detached" });
    const saved = await settled(() => getTask(page, id), (task) => task?.title === "合宿の準備");
    expect(saved).toMatchObject({ title: "合宿の準備", scheduledStart: at(1, 9), durationMin: 25 * 60 });

    // The end a day further on: 49 hours.
    const again = await openFromCalendar(id);
    await again.getByTestId("end-day").selectOption("2");
    await again.getByRole("button", { name: "保存", exact: true }).click();
    await editor().waitFor({ state: "detached" });
    expect((await settled(() => getTask(page, id), (task) => task?.durationMin !== 25 * 60))?.durationMin).toBe(49 * 60);
  });

  it("carries a task over, plans and completes the continuation, and the chain reads done", async () => {
    const id = await createTask(page, { title: "報告書をまとめる", scheduledStart: at(1, 8), durationMin: 60 });
    const dialog = await openFromCalendar(id);
    await dialog.getByRole("button", { name: "続きを作る" }).click();
    await dialog.getByTestId("continuation-info").waitFor();
    expect(await dialog.getByRole("heading", { level: 2 }).textContent()).toBe("続きを作る");
    expect(await dialog.getByTestId("editor-done").count()).toBe(0);
    const origin = dialog.locator('[data-testid="linked-card"]');
    expect(await origin.getAttribute("data-task-id")).toBe(id);
    expect(await origin.getAttribute("data-status")).toBe("carried");

    // Plan the continuation three days on, at the default hour the time button offers.
    await pickDay(dialog, 3, 0);
    await dialog.getByRole("button", { name: "時刻を追加" }).click();
    await shot(page, "editor-continuation");
    await dialog.getByRole("button", { name: "保存", exact: true }).click();
    await editor().waitFor({ state: "detached" });
    const carried = await settled(() => getTask(page, id), (task) => task?.status === "carried");
    const next = carried!.continuedToTaskId!;
    expect(await settled(() => getTask(page, next), (task) => task?.scheduledStart !== undefined)).toMatchObject({
      continuedFromTaskId: id,
      status: "open",
      scheduledStart: at(3, 9),
      durationMin: 60,
    });

    // Completing the continuation in its editor turns the carried task done too.
    const continuation = await openFromCalendar(next);
    await continuation.getByTestId("editor-done").check();
    await editor().waitFor({ state: "detached" });
    expect((await settled(() => getTask(page, next), (task) => task?.status === "done"))?.status).toBe("done");
    const mark = page.locator(`[data-testid="grid-task"][data-task-id="${id}"] .grid-item__carried`);
    await expect.poll(() => mark.getAttribute("title")).toBe("持ち越し先の続きが完了しました");
    const first = await openFromCalendar(id);
    expect(await first.getByTestId("editor-done").count()).toBe(0);
    await expect.poll(() => first.locator('[data-testid="linked-card"]').getAttribute("data-status")).toBe("done");
    expect(await first.locator('[data-testid="linked-carried-mark"]').count()).toBe(0);
    await shot(page, "editor-chain-done");
    await first.getByRole("button", { name: "キャンセル" }).click();
    await editor().waitFor({ state: "detached" });
    expect(problems).toEqual([]);
  });

  it("undoes a carry-over with やめる", async () => {
    const id = await createTask(page, { title: "見積もりを出す", scheduledStart: at(1, 13), durationMin: 30 });
    const dialog = await openFromCalendar(id);
    await dialog.getByRole("button", { name: "続きを作る" }).click();
    await dialog.getByTestId("continuation-info").waitFor();
    const created = (await settled(() => getTask(page, id), (task) => task?.continuedToTaskId !== undefined))!.continuedToTaskId!;
    await dialog.getByRole("button", { name: "やめる" }).click();
    await editor().waitFor({ state: "detached" });
    const back = await settled(() => getTask(page, id), (task) => task?.status === "open");
    expect(back).toMatchObject({ status: "open", scheduledStart: at(1, 13), durationMin: 30 });
    expect(back?.continuedToTaskId).toBeUndefined();
    expect(await getTask(page, created)).toBeNull();
    expect(problems).toEqual([]);
  });

  it("opens a task from the agenda and jumps from its editor to the calendar", async () => {
    const id = await createTask(page, { title: "歯医者に電話する", scheduledStart: at(2, 16), durationMin: 15 });
    await page.getByRole("button", { name: "予定一覧" }).click();
    const row = page.locator('[data-testid="agenda-row"]', { hasText: "歯医者に電話する" });
    await row.locator(".agenda__open").click();
    await editor().waitFor();
    await editor().getByRole("button", { name: "カレンダーにジャンプ" }).click();
    await editor().waitFor({ state: "detached" });
    await page.locator(`[data-testid="grid-task"][data-task-id="${id}"]`).waitFor();
    // On the calendar the editor has nowhere to jump to.
    const again = await openFromCalendar(id);
    expect(await again.getByRole("button", { name: "カレンダーにジャンプ" }).count()).toBe(0);
    await page.keyboard.press("Escape");
    await editor().waitFor({ state: "detached" });
    expect(problems).toEqual([]);
  });
});
