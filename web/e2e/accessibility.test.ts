// Every screen and dialog through axe-core in both themes: no serious or critical violation. The
// count of all violations by impact goes to the figures `make test` prints.

import { appendFileSync } from "node:fs";
import { join } from "node:path";
import AxeBuilder from "@axe-core/playwright";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { at, backend, createTask, daemonAndBrowser, plannerSignedInAs, signUpInBrowser } from "./planner-session";

const IMPACTS = ["critical", "serious", "moderate", "minor"] as const;
type Impact = (typeof IMPACTS)[number];
const THEMES = ["moradune-light", "moradune-dark"] as const;

describe("accessibility of every screen in both themes", () => {
  const rig = daemonAndBrowser();
  const email = "axe@example.com";
  const counts: Record<Impact, number> = { critical: 0, serious: 0, moderate: 0, minor: 0 };
  let screens = 0;

  beforeAll(async () => {
    const context = await rig.launched.browser.newContext();
    await signUpInBrowser(context, rig.daemon, email);
    const page = await context.newPage();
    await page.goto(`${rig.daemon.url}/`);
    await page.getByTestId("main-frame").waitFor();
    await backend(page, { kind: "mutation", name: "categories.create", args: { name: "仕事", color: "#3b82f6" } });
    await createTask(page, { title: "企画書を仕上げる", categoryName: "仕事", scheduledStart: at(0, 9), durationMin: 60 });
    await createTask(page, { title: "昨日の電話", scheduledStart: at(-1, 10), durationMin: 30 });
    await createTask(page, { title: "本を返す" });
    await createTask(page, { title: "請求書を確認する", categoryName: "仕事" });
    const done = await createTask(page, { title: "洗濯" });
    await backend(page, { kind: "mutation", name: "tasks.markDone", args: { id: done } });
    await context.close();
  });

  afterAll(() => {
    const dir = process.env.MORADUNE_FIGURES_DIR;
    if (!dir || screens === 0) return;
    const line = `axe-core: ${screens} screens checked, violations by impact: ${IMPACTS.map((impact) => `${impact} ${counts[impact]}`).join(", ")}\n`;
    appendFileSync(join(dir, "accessibility.txt"), line);
  });

  /** axe over the page as it stands; fails on a serious or critical violation, counts the rest. */
  async function check(page: Page, screen: string): Promise<void> {
    // Transitions settle first, so colours are measured as drawn.
    await page.waitForTimeout(350);
    const results = await new AxeBuilder({ page }).analyze();
    screens++;
    const grave: string[] = [];
    for (const violation of results.violations) {
      const impact = (violation.impact ?? "minor") as Impact;
      counts[impact] += violation.nodes.length;
      if (impact === "critical" || impact === "serious") {
        for (const node of violation.nodes) grave.push(`${violation.id} (${impact}) at ${node.target.join(" ")}: ${node.failureSummary ?? ""}`);
      }
    }
    expect(grave, screen).toEqual([]);
  }

  async function contextIn(theme: string): Promise<BrowserContext> {
    const context = await rig.launched.browser.newContext({ viewport: { width: 1110, height: 720 } });
    context.setDefaultTimeout(10_000);
    await context.addInitScript((name) => localStorage.setItem("moradune.theme", name === "moradune-dark" ? "dark" : "light"), theme);
    return context;
  }

  async function closeDialog(page: Page, testId: string): Promise<void> {
    await page.keyboard.press("Escape");
    await page.getByTestId(testId).waitFor({ state: "detached" });
  }

  for (const theme of THEMES) {
    it(`the sign-in screen, ${theme}`, async () => {
      const context = await contextIn(theme);
      const page = await context.newPage();
      await page.goto(`${rig.daemon.url}/`);
      await page.getByRole("button", { name: "メールアドレスで続ける" }).waitFor();
      await page.waitForTimeout(700); // the mark's glow has faded in
      await check(page, `sign-in, ${theme}`);
      await context.close();
    });

    it(`the planner, its views and dialogs, ${theme}`, { timeout: 120_000 }, async () => {
      const context = await contextIn(theme);
      const page = await plannerSignedInAs(context, rig.daemon, email);
      expect(await page.locator("html").getAttribute("data-theme")).toBe(theme);
      await page.getByTestId("inbox-entry").first().waitFor();
      await check(page, `calendar and inbox, ${theme}`);

      await page.getByRole("button", { name: "予定一覧", exact: true }).click();
      await page.getByText("企画書を仕上げる").first().waitFor();
      await check(page, `agenda, ${theme}`);

      await page.getByRole("button", { name: "完了タスク", exact: true }).click();
      await page.getByTestId("completed-view").locator("[data-day]").first().waitFor();
      await check(page, `completed, ${theme}`);

      await page.getByRole("button", { name: "カレンダー", exact: true }).click();
      await page.getByTestId("inbox-entry").filter({ hasText: "本を返す" }).click();
      await page.getByTestId("task-editor").waitFor();
      await check(page, `task editor, ${theme}`);
      await closeDialog(page, "task-editor");

      await page.getByRole("button", { name: "タスク追加", exact: true }).click();
      await page.getByTestId("new-task-dialog").waitFor();
      await check(page, `new task, ${theme}`);
      await closeDialog(page, "new-task-dialog");

      await page.getByRole("button", { name: "フィードバック", exact: true }).click();
      await page.getByTestId("feedback-dialog").waitFor();
      await check(page, `feedback, ${theme}`);
      await closeDialog(page, "feedback-dialog");

      await page.getByRole("button", { name: "設定", exact: true }).click();
      const settings = page.getByTestId("settings-dialog");
      for (const name of ["一般", "タスク", "通知", "カレンダー", "アカウント"]) {
        await settings.getByRole("navigation").getByRole("button", { name, exact: true }).click();
        await settings.getByRole("heading", { name, exact: true }).waitFor();
        await check(page, `settings ${name}, ${theme}`);
      }
      await closeDialog(page, "settings-dialog");

      await page.goto(`${rig.daemon.url}/quick.html`);
      await page.getByTestId("quick-card").waitFor();
      await check(page, `quick panel, ${theme}`);
      await context.close();
    });
  }
});
