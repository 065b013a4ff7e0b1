// The inbox against the real daemon: two entries reordered, one moved into another category over its
// heading, one dragged onto the calendar and a planned task dragged back, each change read from the
// backend after a reload.

import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type LaunchedBrowser } from "./browser";
import { startDaemon, type Daemon } from "./daemon";

const HOUR_PX = 96;

type Call = { kind: "mutation" | "query"; name: string; args: Record<string, unknown> };

/** One mutation or one query answer over the sync protocol, with a token from the page's own session. */
async function backend<T>(page: Page, call: Call): Promise<T> {
  return page.evaluate(async ({ kind, name, args }) => {
    const answer = await fetch("/api/auth/token", { credentials: "include" });
    if (!answer.ok) throw new Error(`token: HTTP ${answer.status}`);
    const { token } = (await answer.json()) as { token: string };
    const socket = new WebSocket(`${location.origin.replace(/^http/, "ws")}/api/sync`);
    return await new Promise<T>((done, fail) => {
      socket.onerror = () => fail(new Error("the sync socket failed"));
      socket.onmessage = (event) => {
        const message = JSON.parse(String(event.data));
        if (message.type === "connected") {
          socket.send(JSON.stringify({ type: "authenticate", token }));
        } else if (message.type === "auth") {
          if (!message.authenticated) fail(new Error("the token was refused"));
          else if (kind === "mutation") socket.send(JSON.stringify({ type: "mutation", requestId: 1, function: name, args }));
          else socket.send(JSON.stringify({ type: "subscribe", queryId: 1, function: name, args }));
        } else if (message.type === "mutationResult") {
          socket.close();
          if (message.ok) done(message.value as T);
          else fail(new Error(message.error.message));
        } else if (message.type === "transition") {
          const update = (message.queries as { queryId: number; value?: unknown; error?: { message: string } }[]).find((query) => query.queryId === 1);
          if (!update) return;
          socket.close();
          if (update.error) fail(new Error(update.error.message));
          else done(update.value as T);
        }
      };
      socket.onopen = () => socket.send(JSON.stringify({ type: "connect", clientVersion: "e2e" }));
    });
  }, call);
}

interface StoredTask {
  _id: string;
  title: string;
  scheduledStart?: number;
  durationMin?: number;
  categoryId?: string;
  inboxOrder?: number;
}

const getTask = (page: Page, id: string) => backend<StoredTask>(page, { kind: "query", name: "tasks.get", args: { id } });
const create = (page: Page, args: Record<string, unknown>) => backend<string>(page, { kind: "mutation", name: "tasks.create", args });

function at(dayOffset: number, hour: number, minute = 0): number {
  const date = new Date();
  date.setHours(hour, minute, 0, 0);
  date.setDate(date.getDate() + dayOffset);
  return date.getTime();
}

async function waitForBackend(page: Page, id: string, check: (task: StoredTask) => boolean): Promise<StoredTask> {
  let task = await getTask(page, id);
  for (let attempt = 0; attempt < 50 && !check(task); attempt++) {
    await page.waitForTimeout(100);
    task = await getTask(page, id);
  }
  return task;
}

const entry = (id: string) => `[data-testid="inbox-entry"][data-task-id="${id}"]`;

async function inboxIds(page: Page): Promise<string[]> {
  return page.locator('[data-testid="inbox-entry"]').evaluateAll((rows) => rows.map((row) => (row as HTMLElement).dataset.taskId ?? ""));
}

describe("the inbox against the real daemon", () => {
  let daemon: Daemon;
  let launched: LaunchedBrowser;
  let context: BrowserContext;
  let page: Page;
  const problems: string[] = [];

  beforeAll(async () => {
    daemon = await startDaemon();
    launched = await launchBrowser();
    context = await launched.browser.newContext({ viewport: { width: 1400, height: 860 } });
    page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${daemon.url}/`);
    const opened = context.waitForEvent("page");
    await page.getByRole("button", { name: "Googleで続ける" }).click();
    const connect = await opened;
    await connect.waitForLoadState();
    await connect.getByLabel("メールアドレス").fill("hanako@example.com");
    await connect.getByLabel("パスワード").fill("correct horse battery");
    await connect.getByRole("button", { name: "アカウントを作成" }).click();
    await page.getByTestId("inbox").waitFor();
    await connect.close();
  });

  afterAll(async () => {
    await launched?.cleanup();
    await daemon?.stop();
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

    // Onto 14:00 of today: the entry's grabbed top edge decides the time; it leaves the inbox.
    const width = (await page.locator('[data-testid="day-heading"]').first().boundingBox())!.width;
    const today = await page.locator('[data-testid="day-column"].is-today').evaluate((element) => (element as HTMLElement).offsetLeft);
    const grab = 8;
    await page.locator(entry(toPlan)).dragTo(page.locator(".week-grid__days"), {
      sourcePosition: { x: 20, y: grab },
      targetPosition: { x: today + width / 2, y: 14 * HOUR_PX + grab + 3 },
    });
    expect(await waitForBackend(page, toPlan, (task) => task.scheduledStart !== undefined)).toMatchObject({ scheduledStart: at(0, 14), durationMin: 15 });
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
    expect(await getTask(page, toPlan)).toMatchObject({ scheduledStart: at(0, 14) });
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
