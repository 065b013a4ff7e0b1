// Refusals on a Japanese screen, against the real daemon: each is shown in the words its code
// chooses, never in the backend's English. A task saved after another document removed it,
// "アカウントを追加" on a server without a Google client, and an action whose connection was
// cut before its answer.

import type { BrowserContext, Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { refusalText } from "../src/backend/refusalTexts";
import { CONNECTION_LOST } from "../src/backend/client";
import { at, backend, createTask, daemonAndBrowser, signInThroughConnect } from "./planner-session";

// Two Latin words in a row: a sentence of the backend's, which must not reach the screen.
const ENGLISH_SENTENCE = /[A-Za-z]+[ :,.`]+[A-Za-z]+/;

describe("refusals in Japanese against the real daemon", () => {
  const rig = daemonAndBrowser();
  let context: BrowserContext;
  let page: Page;

  beforeAll(async () => {
    context = await rig.launched.browser.newContext({ viewport: { width: 1400, height: 900 } });
    page = await context.newPage();
    await page.goto(`${rig.daemon.url}/`);
    await signInThroughConnect(context, page, { email: "refusals@example.com", mode: "アカウントを作成", readyTestId: "week-grid" });
  });

  const openCalendarSettings = async (on: Page): Promise<Locator> => {
    await on.getByRole("button", { name: "設定", exact: true }).click();
    const settings = on.getByTestId("settings-dialog");
    await settings.getByRole("navigation").getByRole("button", { name: "カレンダー", exact: true }).click();
    await settings.getByRole("heading", { name: "カレンダー", exact: true }).waitFor();
    return settings;
  };

  const alertText = async (within: Locator): Promise<string> => {
    const alert = within.getByRole("alert");
    await alert.waitFor();
    return (await alert.textContent()) ?? "";
  };

  it("says in Japanese that a task another document removed is gone when its editor saves", async () => {
    const id = await createTask(page, { title: "見積もりを送る", scheduledStart: at(1, 10), durationMin: 60 });
    const item = page.locator(`[data-testid="grid-task"][data-task-id="${id}"]`).first();
    await item.waitFor();
    await item.evaluate((element) => element.scrollIntoView({ block: "center", inline: "center" }));
    await item.click({ position: { x: 12, y: 10 } });
    const editor = page.getByTestId("task-editor");
    await editor.waitFor();
    await expect.poll(() => editor.getByLabel("メモ").isEnabled()).toBe(true);

    // Another document removes it while the editor is open.
    await backend(page, { kind: "mutation", name: "tasks.remove", args: { id } });
    await editor.getByLabel("タスク名").fill("見積もりを送り直す");
    await editor.getByRole("button", { name: "保存", exact: true }).click();

    const text = await alertText(editor);
    expect(text).toBe(refusalText("not_found", { record: "task" }));
    expect(text).not.toMatch(ENGLISH_SENTENCE);
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });
  });

  it("says in Japanese that this server has no Google client when an account is added", async () => {
    const settings = await openCalendarSettings(page);
    await settings.getByRole("button", { name: "アカウントを追加" }).click();
    const text = await alertText(settings);
    expect(text).toBe("このサーバーではGoogleカレンダー連携が設定されていません。");
    expect(text).not.toMatch(ENGLISH_SENTENCE);
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
  });

  it("says in Japanese that an action's answer was lost with its connection", async () => {
    const cut = await context.newPage();
    let dropped = false;
    // The first action cuts the document's socket before the server can answer it.
    await cut.routeWebSocket(/\/api\/sync$/, (socket) => {
      const server = socket.connectToServer();
      socket.onMessage((message) => {
        if (!dropped && typeof message === "string" && (JSON.parse(message) as { type?: string }).type === "action") {
          dropped = true;
          void socket.close();
          void server.close();
          return;
        }
        server.send(message);
      });
    });
    await cut.goto(`${rig.daemon.url}/`);
    await cut.getByTestId("week-grid").waitFor();
    const settings = await openCalendarSettings(cut);
    await settings.getByRole("button", { name: "アカウントを追加" }).click();
    const text = await alertText(settings);
    expect(dropped).toBe(true);
    expect(text).toBe(CONNECTION_LOST);
    expect(text).not.toMatch(ENGLISH_SENTENCE);
    await cut.close();
  });
});
