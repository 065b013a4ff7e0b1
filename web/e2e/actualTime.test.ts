// Actual time beside the plan against the real daemon on a movable clock: a task worked on for 40
// minutes shows a bar beside its planned box that grows while it runs, the day's inner ring, the
// completed view's planned-against-actual sums and ratio, the editor's category hint, and the
// "一般" option that hides the inner ring.

import type { BrowserContext, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { at, backend, createTask, daemonAndBrowser, shot, signInThroughConnect } from "./planner-session";

const MINUTE = 60_000;
const HOUR_PX = 96;

interface Span {
  _id: string;
  taskId: string;
  startedAt: number;
  endedAt?: number;
}

describe("actual time against the real daemon", () => {
  const rig = daemonAndBrowser({ movableClock: true });
  let context: BrowserContext;
  let page: Page;
  const problems: string[] = [];
  // Tomorrow at nine on both clocks, so the span's times and day are known.
  const nine = at(1, 9);
  let taskId = "";

  beforeAll(async () => {
    rig.daemon.moveClock(nine - Date.now());
    context = await rig.launched.browser.newContext({ viewport: { width: 1300, height: 900 } });
    await context.clock.install({ time: nine });
    page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/`);
    await signInThroughConnect(context, page, { email: "jisseki@example.com", mode: "アカウントを作成", readyTestId: "week-grid" });
    await backend(page, { kind: "mutation", name: "categories.create", args: { name: "仕事", color: "#3b82f6" } });
    taskId = await createTask(page, { title: "資料を作る", categoryName: "仕事", scheduledStart: nine, durationMin: 30 });
  });

  const item = () => page.locator(`[data-testid="grid-task"][data-task-id="${taskId}"]`);
  const bar = () => page.locator(`[data-testid="actual-bar"][data-task-id="${taskId}"]`);
  const todayRing = () => page.locator('[data-testid="day-heading"].is-today [data-testid="fill-ring"]');
  const spansOfTask = () => backend<Span[]>(page, { kind: "query", name: "workSpans.ofTask", args: { taskId } });

  it("draws a running span growing beside the box, then the stopped span, the inner ring and the backend's record", async () => {
    await item().waitFor();
    await item().evaluate((element) => element.scrollIntoView({ block: "center", inline: "center" }));
    expect(await todayRing().getByTestId("actual-ring").count()).toBe(0);

    await backend(page, { kind: "mutation", name: "workSpans.start", args: { taskId } });
    await expect.poll(() => bar().getAttribute("aria-label")).toBe("実績 9:00〜作業中（資料を作る）");
    // The first span turns the inner ring on.
    await todayRing().getByTestId("actual-ring").waitFor();

    rig.daemon.moveClock(40 * MINUTE);
    await page.clock.fastForward(40 * MINUTE);
    await expect.poll(async () => (await bar().boundingBox())?.height ?? 0).toBeGreaterThan(((39 * HOUR_PX) / 60) - 1);
    await shot(page, "actual-running");

    await backend(page, { kind: "mutation", name: "workSpans.stop", args: { taskId } });
    const [span, ...others] = await spansOfTask();
    expect(others).toEqual([]);
    expect(span?.endedAt).toBeDefined();
    const minutes = ((span!.endedAt ?? 0) - span!.startedAt) / MINUTE;
    expect(minutes).toBeGreaterThanOrEqual(40);
    expect(minutes).toBeLessThan(41);
    expect(span!.startedAt - nine).toBeLessThan(MINUTE);

    await expect.poll(() => bar().getAttribute("aria-label")).toBe("実績 9:00〜9:40（資料を作る）");
    const planned = (await item().boundingBox())!;
    const actual = (await bar().boundingBox())!;
    // At the box's right edge, from nine for 40 minutes, outlined rather than told by colour alone.
    expect(Math.abs(actual.x + actual.width / 2 - (planned.x + planned.width))).toBeLessThanOrEqual(1.5);
    expect(Math.abs(actual.y - planned.y)).toBeLessThanOrEqual(1.5);
    expect(actual.height).toBeCloseTo((minutes / 60) * HOUR_PX, 0);
    expect(await bar().evaluate((element) => getComputedStyle(element).borderTopStyle)).toBe("solid");

    const ring = todayRing();
    expect(Number(await ring.getByTestId("actual-ring").getAttribute("data-arcs"))).toBe(1);
    // 40 minutes of a 16-hour day's capacity.
    expect(await ring.getAttribute("title")).toMatch(/、実績4%$/);
    await shot(page, "actual-stopped");
  });

  it("sums planned against actual in the completed view and hints at the category in the editor", async () => {
    const [span] = await spansOfTask();
    const actualMin = ((span!.endedAt ?? 0) - span!.startedAt) / MINUTE;
    const percent = Math.round((actualMin / 30 - 1) * 100);
    await backend(page, { kind: "mutation", name: "tasks.markDone", args: { id: taskId } });

    await page.getByRole("button", { name: "完了タスク" }).click();
    const card = page.getByTestId("plan-actual");
    await expect.poll(() => card.getByTestId("plan-total").textContent()).toBe("予定 30分 · 実績 40分（1件）");
    expect(await card.getByTestId("plan-ratio").textContent()).toBe(`見積もりより平均 ${percent}% 長い`);
    const row = card.getByTestId("plan-category");
    expect(await row.count()).toBe(1);
    expect(await row.locator("td").allTextContents()).toEqual(["30分", "40分", `見積もりより平均 ${percent}% 長い`]);
    expect(await page.getByTestId("activity-day-plan").first().textContent()).toBe("予定 30分 · 実績 40分");
    await shot(page, "actual-completed");
    // The day chosen in the graph narrows the card to it; another day has nothing to compare.
    const dayKey = (instant: number) => `${new Date(instant).getFullYear()}-${new Date(instant).getMonth() + 1}-${new Date(instant).getDate()}`;
    const dayName = (instant: number) => `${new Date(instant).getMonth() + 1}月${new Date(instant).getDate()}日`;
    await page.locator(`[data-day="${dayKey(nine)}"]`).click();
    await expect.poll(() => card.getByRole("heading", { level: 2 }).textContent()).toBe(`見積もりと実績（${dayName(nine)}）`);
    expect(await card.getByTestId("plan-total").textContent()).toBe("予定 30分 · 実績 40分（1件）");
    await page.locator(`[data-day="${dayKey(at(0, 9))}"]`).click();
    await expect.poll(() => card.textContent()).toContain("この日に、実績を記録して完了したタスクはありません");

    // A new task of the same category: its editor shows how the category's work went.
    const next = await createTask(page, { title: "報告書を書く", categoryName: "仕事", scheduledStart: at(1, 13), durationMin: 60 });
    await page.getByRole("button", { name: "カレンダー", exact: true }).click();
    const nextItem = page.locator(`[data-testid="grid-task"][data-task-id="${next}"]`);
    await nextItem.waitFor();
    await nextItem.evaluate((element) => element.scrollIntoView({ block: "center", inline: "center" }));
    await nextItem.click({ position: { x: 12, y: 10 } });
    const editor = page.getByTestId("task-editor");
    await expect.poll(() => editor.getByTestId("category-hint").textContent()).toBe(`仕事: 見積もりより平均 ${percent}% 長い`);
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });
  });

  it("draws the span of a task planned on another day where it ran, at the edge of today's column", async () => {
    const later = await createTask(page, { title: "あさっての準備", scheduledStart: at(2, 14), durationMin: 60 });
    await backend(page, { kind: "mutation", name: "workSpans.start", args: { taskId: later } });
    const laterBar = page.locator(`[data-testid="actual-bar"][data-task-id="${later}"]`);
    await laterBar.waitFor();
    const column = (await page.locator('[data-testid="day-column"].is-today').boundingBox())!;
    const drawn = (await laterBar.boundingBox())!;
    expect(drawn.x).toBeGreaterThan(column.x + column.width - 12);
    expect(drawn.x + drawn.width).toBeLessThanOrEqual(column.x + column.width + 0.5);
    // The task stays where it was planned.
    expect((await backend<{ scheduledStart: number }>(page, { kind: "query", name: "tasks.get", args: { id: later } })).scheduledStart).toBe(at(2, 14));
    await backend(page, { kind: "mutation", name: "workSpans.stop", args: { taskId: later } });
    await expect.poll(() => laterBar.getAttribute("aria-label")).toMatch(/^実績 9:4\d〜9:4\d（あさっての準備）$/);
  });

  it("hides the inner ring when the 一般 option is turned off", async () => {
    await todayRing().getByTestId("actual-ring").waitFor();
    await page.getByRole("button", { name: "設定", exact: true }).click();
    const settings = page.getByTestId("settings-dialog");
    await settings.getByRole("navigation").getByRole("button", { name: "一般" }).click();
    const toggle = settings.getByRole("switch", { name: "実績の輪を表示する" });
    expect(await toggle.isChecked()).toBe(true);
    await toggle.uncheck();
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    await expect.poll(() => todayRing().getByTestId("actual-ring").count()).toBe(0);
    expect(problems).toEqual([]);
  });
});
