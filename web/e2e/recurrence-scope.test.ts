// Repeating tasks against the real daemon: the documents' day selection agrees with the occurrences
// the backend materialises (its zone rules come from the system's tz database, ours from the
// engine's ICU data); an occurrence moved on the calendar with each scope changes what the backend
// holds as asked; and both ends of a carry-over show their marks on the calendar and in the agenda.

import type { BrowserContext, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { expandOccurrences, nextOccurrenceAfter, zonedWallTimeToEpoch } from "../src/domain/recurrence";
import { at, backend, createTask, daemonAndBrowser, getRule, settled, shot, signInThroughConnect, type StoredTask } from "./planner-session";

const HOUR_PX = 96;
const DAY_MS = 86_400_000;

interface ListedTask extends StoredTask {
  status: string;
  recurringTaskId?: string;
}

/** "12/24": the month and day `offset` days from today. */
function monthDay(offset: number): string {
  const date = new Date(at(offset, 0));
  return `${date.getMonth() + 1}/${date.getDate()}`;
}

const listTasks = (page: Page) => backend<ListedTask[]>(page, { kind: "query", name: "tasks.list", args: {} });

async function box(page: Page, selector: string) {
  const found = await page.locator(selector).first().boundingBox();
  if (!found) throw new Error(`${selector} is not on the screen`);
  return found;
}

describe("repeating tasks against the real daemon", () => {
  const rig = daemonAndBrowser();
  let context: BrowserContext;
  let page: Page;
  let zone: string;
  const problems: string[] = [];

  beforeAll(async () => {
    context = await rig.launched.browser.newContext({ viewport: { width: 1700, height: 900 } });
    page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/`);
    await signInThroughConnect(context, page, { email: "hanako@example.com", mode: "アカウントを作成", readyTestId: "week-grid" });
    zone = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
  });

  describe("the documents select the same days as the backend", () => {
    type Case = { name: string; day: [number, number, number]; time: [number, number]; rule: Record<string, unknown>; endDay?: [number, number, number] };
    const cases: Case[] = [
      { name: "monthly on the 31st", day: [2027, 1, 31], time: [9, 0], rule: { freq: "monthly" } },
      { name: "every two weeks on Monday and Wednesday", day: [2027, 1, 6], time: [9, 0], rule: { freq: "weekly", interval: 2, weekdays: [1, 3] } },
      { name: "every three days until an end date", day: [2027, 2, 1], time: [18, 45], rule: { freq: "daily", interval: 3 }, endDay: [2027, 2, 20] },
      // New York skips 2:00-3:00 in spring, London 1:00-2:00; both repeat 1:00-2:00 in autumn.
      { name: "daily at 2:30 across the spring change", day: [2027, 3, 1], time: [2, 30], rule: { freq: "daily" }, endDay: [2027, 4, 10] },
      { name: "daily at 1:30 across the spring change", day: [2027, 3, 1], time: [1, 30], rule: { freq: "daily" }, endDay: [2027, 4, 10] },
      { name: "daily at a time the autumn change repeats", day: [2027, 10, 20], time: [1, 30], rule: { freq: "daily" }, endDay: [2027, 11, 15] },
    ];

    it.each(["America/New_York", "Europe/London", "Asia/Tokyo"])("in %s", async (tz) => {
      for (const { name, day, time, rule, endDay } of cases) {
        const start = zonedWallTimeToEpoch(...day, ...time, tz);
        const taskId = await createTask(page, { title: `${tz} ${name}`, scheduledStart: start, durationMin: 30 });
        const endDate = endDay ? zonedWallTimeToEpoch(endDay[0], endDay[1], endDay[2] + 1, 0, 0, tz) - 1 : undefined;
        const args = { taskId, ...rule, ...(endDate !== undefined ? { endDate } : {}) };
        const ruleId = await backend<string>(page, { kind: "mutation", name: "recurring.createFromTask", args, timeZone: tz });
        const stored = (await getRule(page, ruleId))!;
        const wanted = `${String(time[0]).padStart(2, "0")}:${String(time[1]).padStart(2, "0")}`;
        expect(stored.timeOfDay, name).toBe(wanted);

        // Well inside the backend's horizon of more than 400 days from today.
        const to = stored.startDate + 300 * DAY_MS;
        const materialised = (await listTasks(page))
          .filter((task) => task.recurringTaskId === ruleId && task.scheduledStart! < to)
          .map((task) => ({ scheduledStart: task.scheduledStart!, durationMin: task.durationMin }))
          .sort((a, b) => a.scheduledStart - b.scheduledStart);
        const expanded = expandOccurrences(stored, stored.startDate, to, tz).map(({ scheduledStart, durationMin }) => ({ scheduledStart, durationMin }));
        expect(materialised.length, name).toBeGreaterThan(3);
        expect(expanded, `${tz}: ${name}`).toEqual(materialised);

        const starts = materialised.map((occurrence) => occurrence.scheduledStart);
        for (const [index, occurrence] of starts.slice(0, 6).entries()) {
          expect(nextOccurrenceAfter(stored, occurrence, tz), `${tz}: ${name}, after #${index}`).toBe(starts[index + 1] ?? null);
        }
      }
    });
  });

  it("moves one occurrence on the calendar for this one, the following ones and all of them", async () => {
    const firstDay = at(1, 0);
    const weekday = new Date(firstDay).getDay();
    const taskId = await createTask(page, { title: "週2回のジム", scheduledStart: at(1, 9), durationMin: 60 });
    const ruleId = await backend<string>(page, {
      kind: "mutation",
      name: "recurring.createFromTask",
      args: { taskId, freq: "weekly", weekdays: [weekday, (weekday + 2) % 7] },
      timeZone: zone,
    });
    const occurrences = async () =>
      (await listTasks(page))
        .filter((task) => task.title === "週2回のジム")
        .sort((a, b) => a.scheduledStart! - b.scheduledStart!);
    const atDay = (list: ListedTask[], offset: number) => list.find((task) => new Date(task.scheduledStart!).setHours(0, 0, 0, 0) === at(offset, 0));
    let list = await settled(occurrences, (found) => found.length > 4);
    const first = atDay(list, 1)!;
    const third = atDay(list, 3)!;
    expect(first._id).toBe(taskId);
    expect(third.scheduledStart).toBe(at(3, 9));

    const item = (id: string) => `[data-testid="grid-task"][data-task-id="${id}"]`;
    const dialog = page.getByTestId("recurrence-scope-dialog");
    const drag = async (selector: string, dy: number, grabY = 20) => {
      await page.locator(selector).first().waitFor();
      const from = await box(page, selector);
      await page.mouse.move(from.x + from.width / 2, from.y + grabY);
      await page.mouse.down();
      await page.mouse.move(from.x + from.width / 2, from.y + grabY + dy, { steps: 8 });
      await page.mouse.up();
    };
    const label = (offset: number, hour: number) => `${monthDay(offset)} ${hour}:00`;

    // Cancelling leaves everything as it was.
    await drag(item(first._id), HOUR_PX);
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "キャンセル" }).click();
    await dialog.waitFor({ state: "detached" });
    expect((await box(page, item(first._id))).y).toBeCloseTo((await box(page, item(third._id))).y, 0);

    // This one only: the first occurrence an hour later, the others and the rule as before.
    await drag(item(first._id), HOUR_PX);
    await dialog.waitFor();
    await expect.poll(() => dialog.textContent()).toContain(`「週2回のジム」は繰り返しの予定です。（${label(1, 9)} → ${label(1, 10)}）どの範囲に反映しますか？`);
    await shot(page, "recurrence-scope-dialog");
    await dialog.getByRole("button", { name: "この予定のみ" }).click();
    list = await settled(occurrences, (found) => atDay(found, 1)?.scheduledStart === at(1, 10));
    expect(atDay(list, 1)).toMatchObject({ scheduledStart: at(1, 10), durationMin: 60, recurringTaskId: ruleId });
    expect(atDay(list, 3)).toMatchObject({ scheduledStart: at(3, 9), recurringTaskId: ruleId });
    expect(atDay(list, 8)?.scheduledStart).toBe(at(8, 9));
    expect((await getRule(page, ruleId))?.timeOfDay).toBe("09:00");

    // This and the following ones: the series splits at the third day and goes on at 11:00.
    await dialog.waitFor({ state: "detached" });
    await drag(item(third._id), 2 * HOUR_PX);
    await dialog.getByRole("button", { name: "これ以降の予定すべて" }).click();
    list = await settled(occurrences, (found) => atDay(found, 8)?.scheduledStart === at(8, 11));
    const rest = atDay(list, 3)!.recurringTaskId!;
    expect(rest).not.toBe(ruleId);
    expect(atDay(list, 1)).toMatchObject({ scheduledStart: at(1, 10), recurringTaskId: ruleId });
    expect(atDay(list, 3)).toMatchObject({ scheduledStart: at(3, 11), recurringTaskId: rest });
    expect(atDay(list, 8)).toMatchObject({ scheduledStart: at(8, 11), recurringTaskId: rest });
    expect(atDay(list, 10)).toMatchObject({ scheduledStart: at(10, 11), recurringTaskId: rest });
    expect((await getRule(page, ruleId))?.endDate).toBe(at(3, 0) - 1);
    expect(await getRule(page, rest)).toMatchObject({ timeOfDay: "11:00", durationMin: 60, startDate: at(3, 11) });

    // All of them: a longer length for the whole of the split-off series, asked as a length change.
    await dialog.waitFor({ state: "detached" });
    await drag(`${item(third._id)} .grid-item__handle--bottom`, HOUR_PX / 2, 3);
    await expect.poll(() => dialog.textContent()).toContain("（長さを90分に変更）");
    await dialog.getByRole("button", { name: "過去も含めてすべて" }).click();
    list = await settled(occurrences, (found) => atDay(found, 10)?.durationMin === 90);
    expect(await getRule(page, rest)).toMatchObject({ timeOfDay: "11:00", durationMin: 90 });
    for (const offset of [3, 8, 10, 15]) expect(atDay(list, offset), `day ${offset}`).toMatchObject({ scheduledStart: at(offset, 11), durationMin: 90 });
    expect(atDay(list, 1)).toMatchObject({ scheduledStart: at(1, 10), durationMin: 60 });

    // Into the all-day lane, for this one only.
    await dialog.waitFor({ state: "detached" });
    const todayIndex = await page.locator('[data-testid="day-column"]').evaluateAll((columns) => columns.findIndex((column) => column.classList.contains("is-today")));
    const cell = await box(page, `[data-testid="all-day-cell"][data-day-index="${todayIndex + 3}"]`);
    const from = await box(page, item(third._id));
    await page.mouse.move(from.x + from.width / 2, from.y + 20);
    await page.mouse.down();
    await page.mouse.move(cell.x + cell.width / 2, cell.y + cell.height / 2, { steps: 12 });
    await page.mouse.up();
    await expect.poll(() => dialog.textContent()).toContain(`（${label(3, 11)} → ${monthDay(3)}（終日））`);
    await dialog.getByRole("button", { name: "この予定のみ" }).click();
    list = await settled(occurrences, (found) => atDay(found, 3)?.allDay === true);
    expect(atDay(list, 3)).toMatchObject({ scheduledStart: at(3, 0), allDay: true, recurringTaskId: rest });
    expect(atDay(list, 8)).toMatchObject({ scheduledStart: at(8, 11), durationMin: 90 });
    expect(problems).toEqual([]);
  });

  it("shows both ends of a carry-over on the calendar and in the agenda", async () => {
    const carriedId = await createTask(page, { title: "報告書を書く", scheduledStart: at(0, 13), durationMin: 60 });
    const nextId = await backend<string>(page, { kind: "mutation", name: "tasks.createContinuation", args: { id: carriedId } });
    await backend(page, { kind: "mutation", name: "tasks.setSchedule", args: { id: nextId, scheduledStart: at(2, 15), durationMin: 60 } });

    const carried = page.locator(`[data-testid="grid-task"][data-task-id="${carriedId}"]`);
    const continuation = page.locator(`[data-testid="grid-task"][data-task-id="${nextId}"]`);
    await expect.poll(() => carried.getByTestId("chain-to").textContent()).toBe(`続き${monthDay(2)} 15:00`);
    expect(await carried.getByTestId("chain-to").getAttribute("title")).toBe("この時間に取り組み、続きを別の日時に作りました");
    expect(await carried.getByTestId("carried-mark").getAttribute("title")).toBe("持ち越し中（この時間に取り組み、続きを別の日時に作りました）");
    expect(await continuation.getByTestId("chain-from").textContent()).toBe(`${monthDay(0)} 13:00の続き`);
    expect(await continuation.getByTestId("chain-from").getAttribute("title")).toBe("別の時間に取り組んだタスクの続きです");

    await page.getByRole("button", { name: "予定一覧" }).click();
    const row = (title: string) => page.getByTestId("agenda-row").filter({ hasText: title });
    await expect.poll(() => row("報告書を書く").first().getByTestId("agenda-chain-to").textContent()).toBe(`持ち越し${monthDay(2)} 15:00`);
    expect(await row("報告書を書く").last().getByTestId("agenda-chain-from").textContent()).toBe(`${monthDay(0)} 13:00の続き`);
    await shot(page, "agenda-carry-over");

    // Finishing the continuation finishes the chain: the carried task's badge and mark say so.
    await backend(page, { kind: "mutation", name: "tasks.markDone", args: { id: nextId } });
    await expect.poll(() => row("報告書を書く").first().getByTestId("agenda-chain-to").textContent()).toBe(`続き${monthDay(2)} 15:00`);
    await page.getByRole("button", { name: "カレンダー" }).click();
    await expect.poll(() => carried.getByTestId("carried-mark").getAttribute("title")).toBe("持ち越し先の続きが完了しました");
    await carried.scrollIntoViewIfNeeded();
    await shot(page, "calendar-carry-over-done");
    expect(problems).toEqual([]);
  });
});
