// The week calendar against the real daemon: a task moved to another day and time, resized, dropped
// into the all-day lane and back onto a time, each change read back from the backend; frame timing
// during a scripted drag; pictures of the calendar in both themes.

import type { BrowserContext, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { at, backend, createTask as create, daemonAndBrowser, shot, signInThroughConnect, waitForBackend } from "./planner-session";

const HOUR_PX = 96;

async function box(page: Page, selector: string) {
  const found = await page.locator(selector).first().boundingBox();
  if (!found) throw new Error(`${selector} is not on the screen`);
  return found;
}

describe("the week calendar against the real daemon", () => {
  const rig = daemonAndBrowser();
  let context: BrowserContext;
  let page: Page;
  const problems: string[] = [];

  beforeAll(async () => {
    context = await rig.launched.browser.newContext({ viewport: { width: 1280, height: 860 } });
    page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/`);
    await signInThroughConnect(context, page, { email: "taro@example.com", mode: "アカウントを作成", readyTestId: "week-grid" });
  });

  it("moves a task to another day and time, resizes it, drops it into the all-day lane and back", async () => {
    const id = await create(page, { title: "企画書を仕上げる", scheduledStart: at(0, 9), durationMin: 60 });
    const item = `[data-testid="grid-task"][data-task-id="${id}"]`;
    await page.locator(item).waitFor();
    const width = (await box(page, '[data-testid="day-heading"]')).width;

    // Move: one column right, one hour down, with frames timed on the way.
    const start = await box(page, item);
    await page.evaluate(() => {
      const frames: number[] = [];
      (window as unknown as { __frames: number[] }).__frames = frames;
      const tick = (time: number) => {
        frames.push(time);
        if (frames.length < 100_000 && !(window as unknown as { __stopFrames?: boolean }).__stopFrames) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const x = start.x + start.width / 2;
    const y = start.y + 20;
    await page.mouse.move(x, y);
    await page.mouse.down();
    const steps = 60;
    for (let step = 1; step <= steps; step++) {
      await page.mouse.move(x + (width * step) / steps, y + (HOUR_PX * step) / steps);
    }
    await page.mouse.up();
    const frames = await page.evaluate(() => {
      (window as unknown as { __stopFrames: boolean }).__stopFrames = true;
      return (window as unknown as { __frames: number[] }).__frames;
    });
    const gaps = frames.slice(1).map((time, index) => time - (frames[index] as number));
    const sorted = [...gaps].sort((a, b) => a - b);
    console.log(
      `frames during the drag: ${gaps.length}, median ${sorted[Math.floor(sorted.length / 2)]?.toFixed(1)} ms, ` +
        `longest ${sorted[sorted.length - 1]?.toFixed(1)} ms, over 16.7 ms: ${gaps.filter((gap) => gap > 16.7).length}`,
    );

    // Optimistic: at its new place before the backend is asked.
    const moved = await box(page, item);
    expect(Math.round(moved.x - start.x)).toBe(Math.round(width));
    expect(Math.round(moved.y - start.y)).toBe(HOUR_PX);
    let stored = await waitForBackend(page, id, (task) => task.scheduledStart === at(1, 10));
    expect(stored).toMatchObject({ scheduledStart: at(1, 10), durationMin: 60 });

    // Resize the bottom edge by half an hour.
    const handle = await box(page, `${item} .grid-item__handle--bottom`);
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2 + HOUR_PX / 4, { steps: 4 });
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2 + HOUR_PX / 2, { steps: 4 });
    await page.mouse.up();
    stored = await waitForBackend(page, id, (task) => task.durationMin === 90);
    expect(stored).toMatchObject({ scheduledStart: at(1, 10), durationMin: 90 });

    // Into the all-day lane of the day after.
    const resized = await box(page, item);
    const todayIndex = await page.locator('[data-testid="day-column"]').evaluateAll((columns) => columns.findIndex((column) => column.classList.contains("is-today")));
    const cell = await box(page, `[data-testid="all-day-cell"][data-day-index="${todayIndex + 2}"]`);
    await page.mouse.move(resized.x + resized.width / 2, resized.y + 20);
    await page.mouse.down();
    await page.mouse.move(cell.x + cell.width / 2, cell.y + cell.height / 2, { steps: 12 });
    await page.mouse.up();
    const entry = page.locator(`[data-testid="all-day-task"][data-task-id="${id}"]`);
    await entry.waitFor();
    stored = await waitForBackend(page, id, (task) => task.allDay === true);
    expect(stored).toMatchObject({ scheduledStart: at(2, 0), allDay: true });

    // And back onto 11:00 of today by a native drag: the grabbed top edge decides the time.
    const grab = 6;
    const today = await page.locator('[data-testid="day-column"].is-today').evaluate((element) => (element as HTMLElement).offsetLeft);
    await entry.dragTo(page.locator(".week-grid__days"), {
      sourcePosition: { x: 10, y: grab },
      targetPosition: { x: today + width / 2, y: 11 * HOUR_PX + grab + 3 },
    });
    stored = await waitForBackend(page, id, (task) => task.allDay !== true);
    expect(stored).toMatchObject({ scheduledStart: at(0, 11), durationMin: 15 });
    expect(stored.allDay).toBeUndefined();
    expect(problems).toEqual([]);
  });

  it("draws tasks, blocks and all-day entries in both themes", async () => {
    const work = await backend<string>(page, { kind: "mutation", name: "categories.create", args: { name: "仕事", color: "#3b82f6" } });
    await backend<string>(page, { kind: "mutation", name: "categories.create", args: { name: "運動", color: "#22c55e", emoji: "🏃" } });
    const daily = { freq: "daily", startDate: at(-20, 0) };
    await backend(page, { kind: "mutation", name: "recurring.create", args: { ...daily, kind: "block", title: "昼休み", color: "#f59e0b", timeOfDay: "12:00", durationMin: 60 } });
    await backend(page, { kind: "mutation", name: "recurring.create", args: { ...daily, kind: "block", title: "朝の支度", color: "#8b5cf6", timeOfDay: "07:00", durationMin: 45 } });
    await create(page, { title: "週次ミーティング", scheduledStart: at(0, 9), durationMin: 60, categoryName: "仕事" });
    await create(page, { title: "資料レビュー", scheduledStart: at(0, 9, 30), durationMin: 60 });
    await create(page, { title: "メール返信", scheduledStart: at(0, 10), durationMin: 60, categoryName: "仕事" });
    await create(page, { title: "ランニング", scheduledStart: at(1, 7, 15), durationMin: 45, categoryName: "運動" });
    await create(page, { title: "昨日の宿題", scheduledStart: at(-1, 14), durationMin: 90 });
    const doneId = await create(page, { title: "経費精算", scheduledStart: at(-1, 8), durationMin: 30, categoryName: "仕事" });
    await backend(page, { kind: "mutation", name: "tasks.markDone", args: { id: doneId } });
    for (const title of ["誕生日", "ゴミの日", "締め切り", "旅行の準備", "買い物"]) {
      await create(page, { title, scheduledStart: at(2, 0), allDay: true });
    }
    await create(page, { title: "祝日", scheduledStart: at(1, 0), allDay: true });
    expect(work).toBeTruthy();
    await page.getByText("他2件").waitFor();
    await page.waitForTimeout(400);
    await shot(page, "calendar-light");
    await page.evaluate(() => localStorage.setItem("moradune.theme", "dark"));
    await page.reload();
    await page.getByText("他2件").waitFor();
    await page.waitForTimeout(400);
    await shot(page, "calendar-dark");
    await page.getByText("他2件").click();
    await page.getByText("閉じる").waitFor();
    await shot(page, "calendar-dark-open-cell");
    expect(problems).toEqual([]);
  });
});
