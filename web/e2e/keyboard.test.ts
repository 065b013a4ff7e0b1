// The planner from the keyboard alone, against the real daemon: Tab reaches an inbox task, Enter opens
// it, the editor gives it today at 14:00, Tab reaches it on the calendar by its name (title, day and
// time) and Space marks it done; dialogs keep focus inside and give it back; the splitter answers the
// arrow keys. Not one pointer event reaches the page.

import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { at, createTask, daemonAndBrowser, signedInPlanner, waitForBackend } from "./planner-session";

/** What has focus: its test id, role, accessible label and text, enough to tell the stops apart. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    return {
      testId: element?.closest("[data-testid]")?.getAttribute("data-testid") ?? null,
      ownTestId: element?.getAttribute("data-testid") ?? null,
      label: element?.getAttribute("aria-label") ?? null,
      text: element?.textContent?.trim() ?? "",
      inDialog: Boolean(element?.closest("dialog[open]")),
      date: element?.getAttribute("data-date") ?? null,
    };
  });

/** Presses Tab until `wanted` holds for the focused element; fails after `limit` presses. */
async function tabTo(page: Page, wanted: (stop: Awaited<ReturnType<typeof focused>>) => boolean, limit = 80, key = "Tab"): Promise<number> {
  const seen: string[] = [];
  for (let presses = 1; presses <= limit; presses++) {
    await page.keyboard.press(key);
    const stop = await focused(page);
    if (wanted(stop)) return presses;
    seen.push(`${stop.label ?? stop.ownTestId ?? stop.text.slice(0, 12)}${stop.date ? `@${stop.date}` : ""}`);
  }
  throw new Error(`no focus stop matched after ${limit} presses of ${key}; went through ${seen.slice(0, 40).join(" / ")}`);
}

/** "YYYY-MM-DD" of today, as the month's days carry it. */
function todayText(): string {
  const day = new Date();
  return `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, "0")}-${String(day.getDate()).padStart(2, "0")}`;
}

describe("the planner from the keyboard", () => {
  const rig = daemonAndBrowser();
  let page: Page;
  let problems: string[];

  beforeAll(async () => {
    ({ page, problems } = await signedInPlanner(rig, "keyboard@example.com"));
    await page.evaluate(() => {
      const counter = window as unknown as { pointerEvents: number };
      counter.pointerEvents = 0;
      for (const type of ["pointerdown", "pointerup", "mousedown", "mouseup", "pointermove"]) {
        window.addEventListener(type, () => (counter.pointerEvents += 1), true);
      }
    });
  });

  const pointerEvents = () => page.evaluate(() => (window as unknown as { pointerEvents: number }).pointerEvents);

  it("schedules an inbox task on the calendar and marks it done", async () => {
    const title = "歯医者を予約する";
    const id = await createTask(page, { title });
    await page.locator(`[data-testid="inbox-entry"][data-task-id="${id}"]`).waitFor();

    // Tab reaches the entry after the sidebar and the calendar; Enter opens it.
    await tabTo(page, (stop) => stop.ownTestId === "inbox-entry" && stop.text.includes(title));
    await page.keyboard.press("Enter");
    const editor = page.getByTestId("task-editor");
    await editor.waitFor();
    await expect.poll(() => editor.getByLabel("メモ").isEnabled()).toBe(true);

    // The date menu: Enter opens it with focus on its first choice.
    await tabTo(page, (stop) => stop.ownTestId === "date-menu");
    await page.keyboard.press("Enter");
    await page.getByTestId("date-menu-list").waitFor();
    expect((await focused(page)).text).toContain("今日");
    // A quick choice saves the day at once as all-day; the month's day keeps the editor open for the time.
    await tabTo(page, (stop) => stop.date === todayText(), 60);
    await page.keyboard.press("Enter");
    await page.getByTestId("date-menu-list").waitFor({ state: "detached" });
    expect((await focused(page)).ownTestId).toBe("date-menu");

    await tabTo(page, (stop) => stop.text === "時刻を追加");
    await page.keyboard.press("Enter");
    await editor.getByTestId("start-time").waitFor();
    if ((await focused(page)).ownTestId !== "start-time") await tabTo(page, (stop) => stop.ownTestId === "start-time", 5);
    await page.keyboard.press("Control+A");
    await page.keyboard.type("1400");
    await page.keyboard.press("Enter");
    expect(await editor.getByTestId("start-time").inputValue()).toBe("14:00");
    // Enter leaves the field; Tab comes back into the dialog from its start.
    await tabTo(page, (stop) => stop.ownTestId === "end-time", 20);
    await page.keyboard.press("Control+A");
    await page.keyboard.type("1430");
    await page.keyboard.press("Enter");
    expect(await editor.getByTestId("end-time").inputValue()).toBe("14:30");
    await tabTo(page, (stop) => stop.text === "保存" && stop.inDialog);
    await page.keyboard.press("Enter");
    await editor.waitFor({ state: "detached" });
    const planned = await waitForBackend(page, id, (task) => task.scheduledStart !== undefined);
    expect(planned).toMatchObject({ scheduledStart: at(0, 14), durationMin: 30 });

    // On the calendar it is a Tab stop named by its title, day and time; the next stop is its box.
    const today = new Date(at(0, 14));
    const name = `${title}、${today.getMonth() + 1}月${today.getDate()}日 14:00〜14:30`;
    await page.locator(`[data-testid="grid-task"][data-task-id="${id}"]`).waitFor();
    await tabTo(page, (stop) => stop.label === name);
    await page.keyboard.press("Tab");
    expect((await focused(page)).label).toBe("完了にする");
    await page.keyboard.press("Space");
    expect((await waitForBackend(page, id, (task) => (task as { status?: string }).status === "done")) as { status?: string }).toMatchObject({
      status: "done",
    });
    expect(await pointerEvents()).toBe(0);
    expect(problems).toEqual([]);
  });

  it("keeps focus inside a dialog and gives it back, and moves the splitter with the arrow keys", async () => {
    await page.keyboard.press("Escape");
    const add = (stop: Awaited<ReturnType<typeof focused>>) => stop.label === "タスク追加" && !stop.inDialog;
    await tabTo(page, add, 120);
    await page.keyboard.press("Enter");
    const dialog = page.getByTestId("new-task-dialog");
    await dialog.waitFor();
    for (let press = 0; press < 25; press++) {
      await page.keyboard.press(press % 3 === 2 ? "Shift+Tab" : "Tab");
      expect((await focused(page)).inDialog, `Tab ${press + 1} stays in the dialog`).toBe(true);
    }
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(add(await focused(page)), "focus is back on タスク追加").toBe(true);

    await tabTo(page, (stop) => stop.ownTestId === "inbox-splitter", 200);
    const before = Number(await page.getByTestId("inbox-splitter").getAttribute("aria-valuenow"));
    const inboxWidth = () => page.getByTestId("inbox").evaluate((element) => element.getBoundingClientRect().width);
    const widthBefore = await inboxWidth();
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => page.getByTestId("inbox-splitter").getAttribute("aria-valuenow")).toBe(String(before + 16));
    expect(await inboxWidth()).toBeCloseTo(widthBefore + 16, 0);
    expect(await page.evaluate(() => localStorage.getItem("moradune.inboxWidth"))).toBe(String(before + 16));
    expect(await pointerEvents()).toBe(0);
  });
});
