// The quick panel's document in a browser against the real daemon: the preview and the category
// list while typing, the composition guard, and the submit pipeline's waits and messages.

import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { LaunchedBrowser } from "./browser";
import type { Daemon } from "./daemon";
import { daemonAndBrowser, signedInPlanner, signUpInBrowser, tasksFromBackend } from "./planner-session";

const UNCONFIRMED = "追加できません: ログインを確認できません。アプリ本体を開いてログイン状態を確認してください";

async function openPanel(context: BrowserContext, daemon: Daemon, problems: string[]): Promise<Page> {
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(`${daemon.url}/quick.html`);
  await page.getByPlaceholder("例: 火曜 15:00 チームMTG 45分 #仕事").waitFor();
  return page;
}

/** A window the panel's size; every wait fails after 10 s with the step that hung. */
async function panelContext(launched: LaunchedBrowser): Promise<BrowserContext> {
  const context = await launched.browser.newContext({ viewport: { width: 720, height: 240 } });
  context.setDefaultTimeout(10_000);
  return context;
}

const field = (page: Page) => page.getByPlaceholder("例: 火曜 15:00 チームMTG 45分 #仕事");

describe("the quick-add panel against the real daemon", () => {
  const rig = daemonAndBrowser();
  const problems: string[] = [];

  it("waits for a sign-in that comes late, then adds the task and plays the ring to its check mark", async () => {
    const context = await panelContext(rig.launched);
    const page = await openPanel(context, rig.daemon, problems);
    expect(
      await page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]),
    ).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    const card = await page.getByTestId("quick-card").boundingBox();
    expect(card?.x).toBe(24);
    expect(card?.y).toBe(16);
    expect(await field(page).getAttribute("name")).toBe("moradune-quick");

    await field(page).fill("企画書 明日 15時 45分 #仕事");
    expect(await page.getByTestId("preview-title").textContent()).toBe("企画書");
    expect(await page.getByTestId("preview-time").textContent()).toBe("15:00");
    expect(await page.getByTestId("preview-duration").textContent()).toBe("45分");
    expect(await page.getByTestId("preview-category").textContent()).toBe("#仕事new");

    await page.getByText("ログインを確認中…").waitFor();
    // The first Enter takes the offered name from the open list, the second sends the line.
    await field(page).press("Enter");
    expect(await field(page).inputValue()).toBe("企画書 明日 15時 45分 #仕事 ");
    await field(page).press("Enter");
    await page.getByText("追加しています").waitFor({ state: "attached" });
    await page.waitForTimeout(1500);
    await signUpInBrowser(context, rig.daemon, "late@example.com");

    // The first wait runs out, the session is re-read, and the second wait sees the sign-in.
    await page.getByText("追加しました").waitFor({ state: "attached", timeout: 12_000 });
    await page.waitForFunction(() => document.querySelector("[data-testid=quick-add-progress]")?.getAttribute("data-phase") === "check");
    const tasks = await tasksFromBackend(page);
    expect(tasks.map((task) => task.title)).toEqual(["企画書"]);
    const start = new Date(tasks[0]!.scheduledStart as number);
    const tomorrow = new Date();
    tomorrow.setDate(tomorrow.getDate() + 1);
    expect([start.getDate(), start.getHours(), start.getMinutes()]).toEqual([tomorrow.getDate(), 15, 0]);
    expect(tasks[0]!.durationMin).toBe(45);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("offers the categories, keeps Enter of a composition, and shows the backend's refusal", async () => {
    const context = await panelContext(rig.launched);
    await signUpInBrowser(context, rig.daemon, "lists@example.com");
    const page = await openPanel(context, rig.daemon, problems);
    // Two categories through the backend, made the way the syntax makes them.
    for (const line of ["準備 #仕事", "手紙 #私事"]) {
      await field(page).fill(line);
      await field(page).press("Enter"); // takes the name
      await field(page).press("Enter");
      await page.getByText("追加しました").waitFor({ state: "attached" });
      await page.reload();
      await field(page).waitFor();
    }

    await field(page).fill("資料 #仕");
    const list = page.getByTestId("category-suggestions");
    await list.waitFor();
    expect(await list.getByRole("option").allTextContents()).toEqual(["仕事", "+「仕」を新規作成"]);
    await field(page).press("ArrowDown");
    expect(await list.getByRole("option", { selected: true }).textContent()).toBe("+「仕」を新規作成");
    await field(page).press("ArrowDown");
    expect(await list.getByRole("option", { selected: true }).textContent()).toBe("仕事");
    await field(page).press("Tab");
    expect(await field(page).inputValue()).toBe("資料 #仕事 ");
    expect(await field(page).evaluate((input: HTMLInputElement) => input.selectionStart)).toBe(7);
    expect(await list.count()).toBe(0);

    await field(page).fill("手紙 #");
    await list.waitFor();
    await field(page).press("Escape");
    expect(await list.count()).toBe(0);
    expect(await field(page).inputValue()).toBe("手紙 #");

    // Enter that confirms an input-method conversion never submits.
    await field(page).fill("会議 200時間");
    await field(page).evaluate((input) =>
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 229, isComposing: true, bubbles: true })),
    );
    expect(await page.getByTestId("quick-add-progress").getAttribute("data-phase")).toBe("idle");

    // A length the backend would refuse is said in the preview, and Enter sends nothing.
    expect(await page.getByTestId("preview-refusal").textContent()).toBe("長さは1分から7日（10080分）までです");
    await field(page).press("Enter");
    await page.waitForSelector(".quick-card.quick-shake");
    expect(await field(page).inputValue()).toBe("会議 200時間");
    expect((await tasksFromBackend(page)).map((task) => task.title).sort()).toEqual(["手紙", "準備"]);
    await page.waitForSelector(".quick-card:not(.quick-shake)");

    // A line without a title shakes instead.
    await field(page).fill("30分");
    await field(page).press("Enter");
    await page.waitForSelector(".quick-card.quick-shake");
    expect(problems).toEqual([]);
    await context.close();
  });

  it("says so when the backend does not answer in time, keeps the line, never adds it twice, and adds it when the backend answers", async () => {
    const context = await panelContext(rig.launched);
    await signUpInBrowser(context, rig.daemon, "unanswered@example.com");
    const page = await openPanel(context, rig.daemon, problems);
    await field(page).fill("準備");
    await field(page).press("Enter");
    await page.waitForFunction(() => document.querySelector("[data-testid=quick-add-progress]")?.getAttribute("data-phase") === "check");
    await page.waitForFunction(() => (document.querySelector("input[name=moradune-quick]") as HTMLInputElement | null)?.value === "");
    // The panel is shown again: the finished addition gives way to an empty form.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForFunction(() => document.querySelector("[data-testid=quick-add-progress]")?.getAttribute("data-phase") === "idle");

    rig.daemon.pause();
    try {
      await field(page).fill("牛乳 明日");
      await field(page).press("Enter");
      const message = page.getByRole("alert");
      await message.waitFor({ timeout: 15_000 });
      expect(await message.textContent()).toBe("追加できません: サーバーから応答がありません。接続が戻りしだい自動で送り直します（二重には保存されません）");
      expect(await field(page).inputValue()).toBe("牛乳 明日");
      // A second Enter, and the panel shown again, neither send it twice nor forget it.
      await field(page).press("Enter");
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      expect(await message.isVisible()).toBe(true);
    } finally {
      rig.daemon.resume();
    }
    await page.waitForFunction(() => document.querySelector("[data-testid=quick-add-progress]")?.getAttribute("data-phase") === "check", undefined, { timeout: 15_000 });
    expect((await tasksFromBackend(page)).map((task) => task.title).sort()).toEqual(["準備", "牛乳"]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("gives up with the sign-in message when no session appears within both waits", async () => {
    const context = await panelContext(rig.launched);
    const page = await openPanel(context, rig.daemon, problems);
    await field(page).fill("牛乳を買う");
    await field(page).press("Enter");
    const message = page.getByRole("alert");
    await message.waitFor({ timeout: 14_000 });
    expect(await message.textContent()).toBe(UNCONFIRMED);
    expect(await field(page).inputValue()).toBe("牛乳を買う");
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe("the new-task dialog against the real daemon", () => {
  const rig = daemonAndBrowser();

  it("opens on Ctrl+N, shakes on a line without a title, adds the task and closes", async () => {
    const { context, page, problems } = await signedInPlanner(rig, "dialog@example.com");

    await page.keyboard.press("Control+n");
    const dialog = page.getByTestId("new-task-dialog");
    await dialog.waitFor();
    const input = dialog.getByPlaceholder("例: 火曜 15:00 チームMTG 45分 #仕事");
    expect(await input.evaluate((element) => element === document.activeElement)).toBe(true);
    expect((await dialog.boundingBox())?.width).toBe(768);

    await input.press("Enter");
    await page.waitForSelector(".new-task-dialog__content.quick-shake");

    // Escape with the list open closes only the list.
    await input.fill("見積もり 明日 10時 #仕");
    await page.getByTestId("category-suggestions").waitFor();
    await input.press("Escape");
    expect(await page.getByTestId("category-suggestions").count()).toBe(0);
    expect(await dialog.isVisible()).toBe(true);

    await input.press("Enter");
    await dialog.waitFor({ state: "detached" });
    const tasks = await tasksFromBackend(page);
    expect(tasks.map((task) => task.title)).toEqual(["見積もり"]);
    expect(new Date(tasks[0]!.scheduledStart as number).getHours()).toBe(10);
    expect(problems).toEqual([]);
    await context.close();
  });
});
