// Timing work against the real daemon: a task started from the calendar runs in the title bar while
// both clocks move on 40 minutes, its planned length passing is reminded through the shell's
// notifications, the stop leaves a 40-minute span in the backend and its bar beside the box; the
// editor's 実績 edits the span, shows a refusal, starts and stops again and removes a span; an inbox
// task started from its row is planned at the start's minute. (The bar's place, the inner ring and
// the completed view's sums are looked at closely in actualTime.test.ts.)

import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { at, backend, createTask, daemonAndBrowser, getTask, settled, shot, signUpInBrowser } from "./planner-session";

const MINUTE_MS = 60_000;

interface Span {
  _id: string;
  taskId: string;
  startedAt: number;
  endedAt?: number;
}

const spansOf = (page: Page, taskId: string) => backend<Span[]>(page, { kind: "query", name: "workSpans.ofTask", args: { taskId } });
const runningSpan = (page: Page) => backend<Span | null>(page, { kind: "query", name: "workSpans.running", args: {} });

/**
 * The shell's bridge as far as this test needs it: the auth client's HTTP operations through the
 * page's own fetch (the browser keeps the session cookie), and notifications that are recorded.
 * Every other operation is refused, as a shell without it would.
 */
function fakeShell(): void {
  const posted: { title: string; body: string }[] = [];
  (window as unknown as { __posted: typeof posted }).__posted = posted;
  const responses = new Map<number, string>();
  let next = 1;
  const encode = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
  const decode = (text: string) => new TextDecoder().decode(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
  const op = async (name: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    switch (name) {
      case "http.send": {
        const headers = (args.headers as [string, string][]).filter(([key]) => key.toLowerCase() !== "cookie");
        const body = typeof args.bodyBase64 === "string" ? decode(args.bodyBase64) : null;
        const response = await fetch(String(args.url), { method: String(args.method), headers, body, credentials: "include" });
        const id = next++;
        responses.set(id, await response.text());
        return { id, status: response.status, headers: [] };
      }
      case "http.readBody": {
        const id = Number(args.id);
        const text = responses.get(id) ?? "";
        responses.delete(id);
        return { bodyBase64: encode(text) };
      }
      case "http.cancel":
        return null;
      case "notification.permissionState":
        return "granted";
      case "notification.isPermissionGranted":
        return true;
      case "notification.notify":
        posted.push({ title: String(args.title), body: String(args.body) });
        return null;
      default:
        throw `${name} is not available`;
    }
  };
  window.__MORADUNE_SHELL__ = {
    invoke: async (command: string) => {
      throw `${command} is not available`;
    },
    op,
    listen: () => () => {},
    emit: () => {},
  };
}

/** The overrun reminders posted so far (the task's own start and end reminders may come too, by the hour the test runs at). */
const overruns = (page: Page) =>
  page.evaluate(() => (window as unknown as { __posted: { title: string; body: string }[] }).__posted.filter((post) => post.title.startsWith("予定の長さを超過")));

describe("timing work on a task against the real daemon", () => {
  const rig = daemonAndBrowser({ movableClock: true });
  let context: BrowserContext;
  let page: Page;
  const problems: string[] = [];
  let planned: string;

  // Tomorrow at 10:07:20 on both clocks: the task is planned 10:00-10:30, so its own end reminder
  // is long past when the overrun is due at 10:37:20, and the day is known.
  const opening = at(1, 10, 7) + 20_000;

  beforeAll(async () => {
    rig.daemon.moveClock(opening - Date.now());
    context = await rig.launched.browser.newContext({ viewport: { width: 1280, height: 860 } });
    context.setDefaultTimeout(10_000);
    await context.clock.install({ time: opening });
    await signUpInBrowser(context, rig.daemon, "jisseki@example.com");
    page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.addInitScript(fakeShell);
    await page.goto(`${rig.daemon.url}/`);
    await page.getByTestId("main-frame").waitFor();
    planned = await createTask(page, { title: "資料づくり", scheduledStart: at(1, 10), durationMin: 30 });
    await page.locator(`[data-testid="grid-task"][data-task-id="${planned}"]`).waitFor();
  });

  afterAll(async () => {
    await context?.close();
  });

  it("starts from the calendar, runs in the title bar, reminds at the planned length and stops 40 minutes on", async () => {
    const item = page.locator(`[data-testid="grid-task"][data-task-id="${planned}"]`);
    await item.hover();
    await item.getByRole("button", { name: "開始", exact: true }).click();
    const titleBar = page.getByTestId("title-bar");
    const running = titleBar.getByTestId("running-task");
    await running.getByText("資料づくり").waitFor();
    expect(await running.getByTestId("running-elapsed").textContent()).toBe("0分");
    // The item keeps its stop in view while it runs.
    expect(await item.getByRole("button", { name: "停止", exact: true }).isVisible()).toBe(true);
    const started = await settled(() => runningSpan(page), (span) => span !== null);
    expect(started?.taskId).toBe(planned);

    // The scheduler's own clock passes the planned length first: the reminder is posted once.
    await context.clock.fastForward(30 * MINUTE_MS);
    await expect.poll(() => overruns(page)).toHaveLength(1);
    expect(await overruns(page)).toEqual([{ title: "予定の長さを超過: 資料づくり", body: "30分の予定 · 10:07開始から実行中" }]);
    await context.clock.fastForward(10 * MINUTE_MS);
    rig.daemon.moveClock(40 * MINUTE_MS);
    await running.getByTestId("running-elapsed").filter({ hasText: /^40分$/ }).waitFor();
    await shot(page, "work-running");

    await running.getByRole("button", { name: "資料づくりを停止" }).click();
    await running.waitFor({ state: "detached" });
    const [span] = await settled(
      () => spansOf(page, planned),
      (spans) => spans[0]?.endedAt !== undefined,
    );
    expect(span?.endedAt).toBeDefined();
    expect(((span?.endedAt ?? 0) - (span?.startedAt ?? 0)) / MINUTE_MS).toBeGreaterThanOrEqual(40);
    expect(((span?.endedAt ?? 0) - (span?.startedAt ?? 0)) / MINUTE_MS).toBeLessThan(41);
    expect(await overruns(page)).toHaveLength(1);
    await page.locator(`[data-testid="actual-bar"][data-task-id="${planned}"]`).waitFor();
    await page.locator('[data-testid="day-heading"].is-today [data-testid="fill-ring"]').getByTestId("actual-ring").waitFor();
    expect(problems).toEqual([]);
  });

  it("edits the span in the editor's 実績, shows a refusal without changing it, starts and stops again and removes a span", async () => {
    const [before] = await spansOf(page, planned);
    if (!before?.endedAt) throw new Error("the first test leaves an ended span");
    await page.locator(`[data-testid="grid-task"][data-task-id="${planned}"]`).click();
    const editor = page.getByTestId("task-editor");
    const actual = editor.getByTestId("actual-work");
    await actual.getByTestId("work-span").filter({ hasText: "40分" }).waitFor();
    expect(await actual.getByRole("button", { name: "開始", exact: true }).isVisible()).toBe(true);

    await actual.getByRole("button", { name: /の実績を編集$/ }).click();
    const row = actual.getByTestId("work-span-editor");
    const end = row.getByTestId("span-end");
    const endTime = new Date(before.startedAt + 25 * MINUTE_MS);
    await end.fill(`${endTime.getHours()}:${String(endTime.getMinutes()).padStart(2, "0")}`);
    await end.press("Enter");
    await row.getByRole("button", { name: "保存" }).click();
    await actual.getByTestId("work-span").filter({ hasText: "25分" }).waitFor();
    const [edited] = await settled(
      () => spansOf(page, planned),
      (spans) => spans[0]?.endedAt !== before.endedAt,
    );
    // The typed end is a whole minute; the start keeps its seconds.
    expect(edited?.startedAt).toBe(before.startedAt);
    expect(edited?.endedAt).toBe(Math.floor((before.startedAt + 25 * MINUTE_MS) / MINUTE_MS) * MINUTE_MS);

    // Eight days on is past the longest span: the backend refuses and the span stays.
    await actual.getByRole("button", { name: /の実績を編集$/ }).click();
    await row.getByRole("combobox", { name: "実績の終了日" }).selectOption({ label: "7日後" });
    await row.getByRole("button", { name: "保存" }).click();
    const refusal = actual.getByRole("alert");
    await refusal.waitFor();
    expect((await refusal.textContent())?.length).toBeGreaterThan(0);
    expect(await spansOf(page, planned)).toEqual([edited]);
    await row.getByRole("button", { name: "キャンセル" }).click();

    await actual.getByRole("button", { name: "開始", exact: true }).click();
    await actual.getByTestId("work-span").filter({ hasText: "計測中" }).waitFor();
    await page.getByTestId("title-bar").getByTestId("running-task").getByText("資料づくり").waitFor();
    await actual.getByRole("button", { name: "停止", exact: true }).click();
    await page.getByTestId("title-bar").getByTestId("running-task").waitFor({ state: "detached" });
    const spans = await settled(
      () => spansOf(page, planned),
      (list) => list.length === 2 && list[1]?.endedAt !== undefined,
    );
    expect(spans[0]).toEqual(edited);

    await actual.getByRole("button", { name: /の実績を削除$/ }).last().click();
    await actual.getByTestId("work-span").nth(1).waitFor({ state: "detached" });
    expect(await settled(() => spansOf(page, planned), (list) => list.length === 1)).toEqual([edited]);
    await editor.getByRole("button", { name: "キャンセル" }).click();
    expect(problems).toEqual([]);
  });

  it("plans an inbox task at the start's minute, and marking it done ends its span", async () => {
    const inboxTask = await createTask(page, { title: "メール返信", durationMin: 20 });
    const row = page.locator(`[data-testid="inbox-entry"][data-task-id="${inboxTask}"]`);
    await row.getByRole("button", { name: "開始", exact: true }).click();
    const item = page.locator(`[data-testid="grid-task"][data-task-id="${inboxTask}"]`);
    await item.waitFor();
    await row.waitFor({ state: "detached" });
    const span = await settled(() => runningSpan(page), (value) => value?.taskId === inboxTask);
    const stored = await getTask(page, inboxTask);
    expect(stored.scheduledStart).toBe(Math.floor((span?.startedAt ?? 0) / MINUTE_MS) * MINUTE_MS);
    expect(stored.durationMin).toBe(20);
    await page.getByTestId("title-bar").getByTestId("running-task").getByText("メール返信").waitFor();

    await item.getByRole("checkbox", { name: "完了にする" }).check();
    await page.getByTestId("title-bar").getByTestId("running-task").waitFor({ state: "detached" });
    const [ended] = await settled(
      () => spansOf(page, inboxTask),
      (spans) => spans[0]?.endedAt !== undefined,
    );
    expect(ended?.endedAt).toBeDefined();
    expect(problems).toEqual([]);
  });

  it("starts from the agenda row, shows the running task in the quick panel's header and stops it there", async () => {
    await page.getByRole("button", { name: "予定一覧" }).click();
    const row = page.getByTestId("agenda-row").filter({ hasText: "資料づくり" });
    await row.getByRole("button", { name: "開始", exact: true }).click();
    await row.getByRole("button", { name: "停止", exact: true }).waitFor();
    await shot(page, "work-agenda-running");
    await settled(() => runningSpan(page), (span) => span?.taskId === planned);

    // The panel's document keeps its own subscription.
    const panel = await context.newPage();
    panel.on("pageerror", (error) => problems.push(error.message));
    await panel.setViewportSize({ width: 720, height: 240 });
    await panel.goto(`${rig.daemon.url}/quick.html`);
    const header = panel.getByTestId("quick-card").getByTestId("running-task");
    await header.getByText("資料づくり").waitFor();
    await shot(panel, "work-quick-running");
    await header.getByRole("button", { name: "資料づくりを停止" }).click();
    await header.waitFor({ state: "detached" });
    expect(await settled(() => runningSpan(page), (span) => span === null)).toBeNull();
    await row.getByRole("button", { name: "開始", exact: true }).waitFor();
    await panel.close();
    expect(problems).toEqual([]);
  });

  it("starts an overdue task from the inbox's overdue tab and leaves it where it was planned", async () => {
    await page.getByRole("button", { name: "カレンダー" }).click();
    await page.getByTestId("overdue-tab").click();
    const row = page.locator(`[data-testid="overdue-entry"][data-task-id="${planned}"]`);
    await row.getByRole("button", { name: "開始", exact: true }).click();
    await row.getByRole("button", { name: "停止", exact: true }).waitFor();
    await settled(() => runningSpan(page), (span) => span?.taskId === planned);
    expect((await getTask(page, planned)).scheduledStart).toBe(at(1, 10));
    await row.getByRole("button", { name: "停止", exact: true }).click();
    expect(await settled(() => runningSpan(page), (span) => span === null)).toBeNull();
    expect(problems).toEqual([]);
  });

  it("keeps a long running title to one cut-short line in the title bar and the quick panel's header, and the start control off the title", async () => {
    const title = "来週の取引先向けプレゼンテーション資料の最終確認と修正依頼のとりまとめ";
    const long = await createTask(page, { title, scheduledStart: at(1, 13), durationMin: 60 });
    const item = page.locator(`[data-testid="grid-task"][data-task-id="${long}"]`);
    await item.hover();
    const timer = item.getByTestId("work-timer");
    await expect.poll(() => timer.evaluate((element) => getComputedStyle(element).opacity)).toBe("1");
    // The control that hover shows lies beside every line of the title, never on its text.
    const onTitle = await item.evaluate((element) => {
      const control = element.querySelector("[data-testid=work-timer]")!.getBoundingClientRect();
      const text = document.createRange();
      text.selectNodeContents(element.querySelector(".grid-item__title")!);
      return [...text.getClientRects()].some(
        (line) => line.right > control.left && line.left < control.right && line.bottom > control.top && line.top < control.bottom,
      );
    });
    expect(onTitle).toBe(false);
    // The top resize handle does not take the upper half of the corner's controls.
    const takenByHandle = await item.evaluate((element) =>
      ["[data-testid=work-timer]", ".grid-item__check"].filter((selector) => {
        const control = element.querySelector(selector)!;
        const box = control.getBoundingClientRect();
        return !control.contains(document.elementFromPoint(box.left + box.width / 2, box.top + 2));
      }),
    );
    expect(takenByHandle).toEqual([]);
    await timer.click();
    await settled(() => runningSpan(page), (span) => span?.taskId === long);

    // A narrow window: the title bar stays one row, the pill ends before the title bar's own end.
    await page.setViewportSize({ width: 480, height: 860 });
    const bar = page.getByTestId("title-bar");
    await bar.getByTestId("running-task").getByText(title).waitFor();
    const inBar = await bar.evaluate((element) => {
      const pill = element.querySelector("[data-testid=running-task]")!;
      const name = pill.querySelector(".running-task__title")!;
      const end = element.querySelector(".title-bar__end")!.getBoundingClientRect();
      const stop = pill.querySelector(".running-task__stop")!.getBoundingClientRect();
      return { truncated: name.scrollWidth > name.clientWidth, height: element.getBoundingClientRect().height, stopRight: stop.right, end: end.left };
    });
    expect(inBar.truncated).toBe(true);
    expect(inBar.height).toBe(36);
    expect(inBar.stopRight).toBeLessThanOrEqual(inBar.end);
    await page.setViewportSize({ width: 1280, height: 860 });

    // The panel's header keeps its heading, the task and the syntax link on one row.
    const panel = await context.newPage();
    panel.on("pageerror", (error) => problems.push(error.message));
    await panel.setViewportSize({ width: 720, height: 240 });
    await panel.goto(`${rig.daemon.url}/quick.html`);
    const header = panel.locator(".quick-form__header");
    await header.getByTestId("running-task").getByText(title).waitFor();
    await shot(panel, "work-quick-running-long");
    const row = await header.evaluate((element) => {
      const middle = (selector: string) => {
        const box = element.querySelector(selector)!.getBoundingClientRect();
        return { middle: Math.round(box.top + box.height / 2), left: box.left, right: box.right };
      };
      const name = element.querySelector(".running-task__title")!;
      return {
        heading: middle(".quick-form__heading"),
        pill: middle("[data-testid=running-task]"),
        syntax: middle(".quick-form__syntax"),
        header: element.getBoundingClientRect().right,
        truncated: name.scrollWidth > name.clientWidth,
      };
    });
    expect(row.truncated).toBe(true);
    expect(Math.abs(row.pill.middle - row.heading.middle)).toBeLessThanOrEqual(2);
    expect(Math.abs(row.syntax.middle - row.heading.middle)).toBeLessThanOrEqual(2);
    expect(row.heading.right).toBeLessThanOrEqual(row.pill.left);
    expect(row.pill.right).toBeLessThanOrEqual(row.syntax.left);
    expect(row.syntax.right).toBeLessThanOrEqual(row.header);
    await header.getByRole("button", { name: `${title}を停止` }).click();
    expect(await settled(() => runningSpan(page), (span) => span === null)).toBeNull();
    await panel.close();
    expect(problems).toEqual([]);
  });
});
