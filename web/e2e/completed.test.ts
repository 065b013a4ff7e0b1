// The completed-tasks view against the real daemon: tasks completed on several days, the graph and the
// activity list, the category and period menus, a selected day, "もっと見る", a task reopened from the
// list, and a completed task opened in the editor and jumped to on the calendar.

import { execFileSync } from "node:child_process";
import type { BrowserContext, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { at, backend, createTask, daemonAndBrowser, shot, signInThroughConnect } from "./planner-session";

interface Completion {
  title: string;
  categoryName?: string;
  /** When it was completed. */
  done: number;
  scheduledStart?: number;
}

const monthKey = (instant: number) => `${new Date(instant).getFullYear()}年${new Date(instant).getMonth() + 1}月`;
const dayText = (instant: number) => `${new Date(instant).getMonth() + 1}月${new Date(instant).getDate()}日`;
const dayKey = (instant: number) => `${new Date(instant).getFullYear()}-${new Date(instant).getMonth() + 1}-${new Date(instant).getDate()}`;

/**
 * The backend stamps a completion with its own clock, so a task done "three days ago" is marked done
 * through the backend and then has its moment moved back in the daemon's database.
 */
function backdate(databasePath: string, id: string, doneAt: number): void {
  if (!/^[A-Za-z0-9_-]+$/.test(id)) throw new Error(`unexpected task id ${id}`);
  const sql = `UPDATE tasks SET completed_at = ${Math.trunc(doneAt)}, updated_at = ${Math.trunc(doneAt)} WHERE id = '${id}'`;
  execFileSync("sqlite3", ["-cmd", ".timeout 5000", databasePath, sql]);
}

const statusOf = async (page: Page, id: string) =>
  (await backend<{ status: string }>(page, { kind: "query", name: "tasks.get", args: { id } })).status;

describe("completed tasks against the real daemon", () => {
  const rig = daemonAndBrowser();
  let context: BrowserContext;
  let page: Page;
  const problems: string[] = [];
  const ids = new Map<string, string>();

  const completions: Completion[] = [
    { title: "見積もりを送る", categoryName: "仕事", done: at(-3, 11), scheduledStart: at(-3, 10) },
    { title: "議事録をまとめる", categoryName: "仕事", done: at(-3, 15) },
    { title: "本を返す", done: at(-1, 18) },
    { title: "洗濯", categoryName: "家事", done: Date.now() },
    { title: "年賀状の準備", categoryName: "家事", done: at(-40, 9) },
    { title: "健康診断", done: at(-100, 9) },
    { title: "引っ越し", done: at(-200, 9) },
    { title: "昔のタスク", done: at(-400, 9) },
  ];
  // As the list shows them: newest first.
  const inLastYear = completions.filter((completion) => completion.done > at(-360, 0)).sort((a, b) => b.done - a.done);

  beforeAll(async () => {
    context = await rig.launched.browser.newContext({ viewport: { width: 1300, height: 900 } });
    page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/`);
    await signInThroughConnect(context, page, { email: "kanryo@example.com", mode: "アカウントを作成", readyTestId: "main-frame" });

    await backend(page, { kind: "mutation", name: "categories.create", args: { name: "仕事", color: "#3b82f6" } });
    await backend(page, { kind: "mutation", name: "categories.create", args: { name: "家事", color: "#16a34a" } });
    for (const completion of completions) {
      const args: Record<string, unknown> = { title: completion.title };
      if (completion.categoryName) args.categoryName = completion.categoryName;
      if (completion.scheduledStart) Object.assign(args, { scheduledStart: completion.scheduledStart, durationMin: 60 });
      const id = await createTask(page, args);
      await backend(page, { kind: "mutation", name: "tasks.markDone", args: { id } });
      backdate(rig.daemon.databasePath, id, completion.done);
      ids.set(completion.title, id);
    }
  });

  const view = () => page.getByTestId("completed-view");
  const rowTitles = () => view().locator('[data-testid="activity-row"] .activity-row__title').allTextContents();
  const cell = (instant: number) => view().locator(`[data-day="${dayKey(instant)}"]`);
  const menu = async (label: string, choice: string) => {
    await view().getByRole("button", { name: new RegExp(`^${label}:`) }).click();
    await view().getByRole("menu", { name: label }).getByRole("menuitemradio", { name: choice, exact: true }).click();
  };

  it("draws the year, lists the activity, filters, selects a day, shows more months and reopens a task", async () => {
    await page.getByRole("button", { name: "完了タスク" }).click();
    await expect.poll(() => view().getByRole("heading", { level: 2 }).first().textContent()).toBe(`過去1年で${inLastYear.length}件のタスクを完了`);

    // Two of 仕事 three days ago is the largest day; one on another day is level 2 of 4.
    await expect.poll(() => cell(at(-3, 0)).getAttribute("aria-label")).toBe(`${dayText(at(-3, 0))}: 2件完了（仕事 2）`);
    expect(await cell(at(-3, 0)).getAttribute("data-level")).toBe("4");
    expect(await cell(at(-1, 0)).getAttribute("aria-label")).toBe(`${dayText(at(-1, 0))}: 1件完了`);
    expect(await cell(at(-1, 0)).getAttribute("data-level")).toBe("2");
    await cell(at(0, 0)).hover();
    expect(await page.getByRole("tooltip").textContent()).toBe(`${dayText(at(0, 0))}: 1件完了（家事 1）`);
    await shot(page, "completed-year");
    // Scrolled to the newest week: today's square is inside the visible part of the graph.
    const graph = (await view().getByTestId("contribution-graph").boundingBox())!;
    const today = (await cell(at(0, 0)).boundingBox())!;
    expect(today.x + today.width).toBeLessThanOrEqual(graph.x + graph.width + 1);

    // The three newest months with entries, newest first; "もっと見る" brings the rest.
    const months = [...new Set(inLastYear.map((completion) => monthKey(completion.done)))];
    const dividers = () => view().locator('[data-testid="activity-month"] h3').allTextContents();
    await expect.poll(dividers).toEqual(months.slice(0, 3));
    const firstDay = view().getByTestId("activity-day").first();
    expect(await firstDay.locator(".activity-day__date").textContent()).toMatch(/^今日 · \d+月\d+日 \([日月火水木金土]\)$/);
    expect(await firstDay.locator(".activity-day__count").textContent()).toBe("1件完了");
    await view().getByRole("button", { name: "もっと見る" }).click();
    await expect.poll(dividers).toEqual(months);
    await expect.poll(rowTitles).toEqual(inLastYear.map((completion) => completion.title));

    // The category menu narrows the count, the graph and the list.
    await menu("カテゴリ", "仕事");
    await expect.poll(() => view().getByTestId("completed-total").textContent()).toBe("2");
    await expect.poll(rowTitles).toEqual(["議事録をまとめる", "見積もりを送る"]);
    expect(await cell(at(0, 0)).getAttribute("data-level")).toBe("0");
    await menu("カテゴリ", "カテゴリなし");
    await expect.poll(rowTitles).toEqual(["本を返す", "健康診断", "引っ越し"]);
    await menu("カテゴリ", "すべてのカテゴリ");

    // The period menu offers the year of the earliest completion.
    const oldYear = new Date(at(-400, 9)).getFullYear();
    await menu("期間", `${oldYear}年`);
    await expect.poll(() => view().getByTestId("completed-total").textContent()).toBe(String(completions.filter((c) => new Date(c.done).getFullYear() === oldYear).length));
    await expect.poll(rowTitles).toContain("昔のタスク");
    await menu("期間", "直近1年");

    // A selected day: its tasks alone, until the selection is cleared.
    await cell(at(-3, 0)).click();
    expect(await cell(at(-3, 0)).getAttribute("aria-pressed")).toBe("true");
    await shot(page, "completed-day");
    await expect.poll(rowTitles).toEqual(["議事録をまとめる", "見積もりを送る"]);
    await view().getByRole("button", { name: `${dayText(at(-3, 0))}の絞り込みを解除` }).click();
    expect(await cell(at(-3, 0)).getAttribute("aria-pressed")).toBe("false");
    // A filter chosen while a day is selected lets the day go.
    await cell(at(-1, 0)).click();
    await expect.poll(rowTitles).toEqual(["本を返す"]);
    await menu("カテゴリ", "仕事");
    expect(await view().getByRole("button", { name: /の絞り込みを解除$/ }).count()).toBe(0);
    await expect.poll(rowTitles).toEqual(["議事録をまとめる", "見積もりを送る"]);
    await menu("カテゴリ", "すべてのカテゴリ");
    // Changing the filter set the list back to three months.
    const firstThree = inLastYear.filter((completion) => months.slice(0, 3).includes(monthKey(completion.done)));
    await expect.poll(rowTitles).toEqual(firstThree.map((completion) => completion.title));

    // Reopening from the check box: the backend has it open and the list lets it go.
    await view().getByRole("checkbox", { name: "本を返すを未完了に戻す" }).click();
    await expect.poll(() => statusOf(page, ids.get("本を返す")!)).toBe("open");
    await expect.poll(rowTitles).not.toContain("本を返す");
    await expect.poll(() => view().getByTestId("completed-total").textContent()).toBe(String(inLastYear.length - 1));
    expect(problems).toEqual([]);
  });

  it("opens a completed task in the editor and jumps from there to the calendar", async () => {
    await view().getByRole("button", { name: /見積もりを送る/ }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("タスクを編集").waitFor();
    await dialog.getByRole("button", { name: "カレンダーにジャンプ" }).click();
    await page.locator(`[data-testid="grid-task"][data-task-id="${ids.get("見積もりを送る")}"]`).waitFor();
    expect(await page.getByTestId("completed-view").count()).toBe(0);
    expect(problems).toEqual([]);
  });
});
