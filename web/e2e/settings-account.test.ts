// Settings, feedback and the account against the real daemon: the theme followed by another open
// document, feedback stored, sign-out and sign-in again from the account page, and an account
// deletion that leaves none of the user's rows behind.

import { execFileSync } from "node:child_process";
import type { BrowserContext, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { daemonAndBrowser, signInThroughConnect } from "./planner-session";

const EMAIL = "taro@example.com";

/** Rows of a read-only query on the daemon's database (the sqlite3 command, JSON output). */
function query(databasePath: string, sql: string): Record<string, unknown>[] {
  const text = execFileSync("sqlite3", ["-readonly", "-json", databasePath, sql], { encoding: "utf8" });
  return text.trim() === "" ? [] : (JSON.parse(text) as Record<string, unknown>[]);
}

/** How many rows of each table belong to the user (`users` by its id, the others by `user_id`). */
function rowsOfUser(databasePath: string, userId: string): Record<string, number> {
  if (!/^[A-Za-z0-9_-]+$/.test(userId)) throw new Error(`unexpected user id ${userId}`);
  const tables = query(databasePath, "SELECT name FROM sqlite_master WHERE type = 'table'").map((row) => String(row.name));
  const counts: Record<string, number> = {};
  for (const table of tables) {
    const columns = query(databasePath, `SELECT name FROM pragma_table_info('${table}')`).map((row) => row.name);
    const column = table === "users" ? "id" : columns.includes("user_id") ? "user_id" : null;
    if (!column) continue;
    counts[table] = Number(query(databasePath, `SELECT count(*) AS n FROM "${table}" WHERE ${column} = '${userId}'`)[0]?.n);
  }
  return counts;
}

const theme = (page: Page) => page.evaluate(() => document.documentElement.dataset.theme);
const stored = (page: Page, key: string) => page.evaluate((name) => localStorage.getItem(name), key);

describe("settings, feedback and the account against the real daemon", () => {
  const rig = daemonAndBrowser();
  let context: BrowserContext;
  const problems: string[] = [];

  beforeAll(async () => {
    context = await rig.launched.browser.newContext({ viewport: { width: 1180, height: 800 } });
  });

  it("follows the theme elsewhere, stores feedback, signs out and in, and deletes the account", async () => {
    const page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/`);
    await signInThroughConnect(context, page, { email: EMAIL, mode: "アカウントを作成", readyTestId: "main-frame" });
    const other = await context.newPage();
    await other.goto(`${rig.daemon.url}/`);
    await other.getByTestId("main-frame").waitFor();
    await page.bringToFront();

    // ---- the general page
    await page.getByRole("button", { name: "設定", exact: true }).click();
    const settings = page.getByTestId("settings-dialog");
    await settings.waitFor();
    expect(await settings.getByRole("heading", { name: "一般", exact: true }).count()).toBe(1);
    const box = await settings.boundingBox();
    expect(box?.width).toBe(960);
    expect(box?.height).toBe(720);
    expect(await settings.getByRole("navigation").getByRole("button").allTextContents()).toEqual(["一般", "タスク", "通知", "カレンダー", "アカウント"]);

    await settings.getByRole("button", { name: "ダーク" }).click();
    expect(await theme(page)).toBe("moradune-dark");
    expect(await stored(page, "moradune.theme")).toBe("dark");
    await other.waitForFunction(() => document.documentElement.dataset.theme === "moradune-dark");
    await settings.getByRole("button", { name: "システム" }).click();
    expect(await stored(page, "moradune.theme")).toBeNull();
    await other.waitForFunction(() => document.documentElement.dataset.theme === "moradune-light");

    await settings.getByRole("button", { name: "AM/PM (2:30 PM)" }).click();
    expect(await stored(page, "moradune.timeFormat")).toBe("12h");
    await settings.getByRole("button", { name: "24時間 (14:30)" }).click();
    expect(await stored(page, "moradune.timeFormat")).toBeNull();
    await settings.getByRole("switch", { name: "完了の音を鳴らす" }).uncheck();
    expect(await stored(page, "moradune.sound")).toBe("off");

    // Outside the desktop program the shortcut cannot change.
    expect(await settings.getByTestId("current-shortcut").textContent()).toBe("Ctrl+Alt+Space");
    expect(await settings.getByRole("button", { name: "変更" }).isDisabled()).toBe(true);
    expect(await settings.getByRole("button", { name: "既定に戻す" }).isDisabled()).toBe(true);
    expect(await settings.getByText("デスクトップアプリとして起動しているときだけ").count()).toBe(1);

    // The last page is remembered; Ctrl+, opens the dialog on it.
    await settings.getByRole("navigation").getByRole("button", { name: "アカウント" }).click();
    await settings.getByRole("button", { name: "閉じる" }).last().click();
    await settings.waitFor({ state: "detached" });
    await page.keyboard.press("Control+Comma");
    await settings.getByRole("heading", { name: "アカウント", exact: true }).waitFor();
    expect(await settings.getByTestId("account-email").textContent()).toBe(EMAIL);
    await settings.getByTestId("account-methods").getByText("メールとパスワード").waitFor();
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    // A page that is not in the menu opens the general page.
    await page.evaluate(() => localStorage.setItem("moradune.settingsPage", "billing"));
    await page.keyboard.press("Control+Comma");
    await settings.getByRole("heading", { name: "一般", exact: true }).waitFor();
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });

    // ---- feedback
    await page.getByRole("button", { name: "フィードバック", exact: true }).click();
    const feedback = page.getByTestId("feedback-dialog");
    const body = feedback.getByRole("textbox", { name: "本文" });
    await body.waitFor();
    expect(await body.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(await feedback.getByRole("button", { name: "要望" }).getAttribute("aria-pressed")).toBe("true");
    const send = feedback.getByRole("button", { name: "送信" });
    await body.fill("   ");
    expect(await send.isDisabled()).toBe(true);
    expect(await feedback.getByRole("alert").count()).toBe(0);
    await body.fill("x".repeat(2001));
    expect(await feedback.getByTestId("feedback-remaining").textContent()).toBe("残り -1 文字");
    expect(await feedback.getByText("本文は2000文字以内で入力してください").count()).toBe(1);
    expect(await send.isDisabled()).toBe(true);
    await body.fill("  週の始まりを土曜にもしたい  ");
    expect(await feedback.getByText(EMAIL).count()).toBe(1);
    await feedback.getByRole("checkbox", { name: "返信用にメールアドレスを添える" }).uncheck();
    await send.click();
    const toast = page.getByTestId("toast").filter({ hasText: "送信しました。" });
    await toast.waitFor();
    expect(await toast.innerText()).toBe("送信しました。\nご協力感謝します！");
    await feedback.waitFor({ state: "detached" });

    const session = await page.evaluate(async () => (await fetch("/api/auth/session", { credentials: "include" })).json());
    const userId = String(session.user.id);
    expect(query(rig.daemon.databasePath, `SELECT kind, body, include_contact, platform, app_version, app_variant, os FROM feedback`)).toEqual([
      {
        kind: "request",
        body: "  週の始まりを土曜にもしたい  ",
        include_contact: 0,
        platform: "desktop",
        app_version: "0.13.1",
        app_variant: "production",
        os: null,
      },
    ]);

    // ---- sign-out from the account page, and back in
    await other.close();
    await page.getByRole("button", { name: "設定", exact: true }).click();
    await settings.getByRole("navigation").getByRole("button", { name: "アカウント" }).click();
    await settings.getByRole("button", { name: "サインアウト" }).click();
    await page.getByRole("button", { name: "メールアドレスで続ける" }).waitFor();
    expect(await page.getByTestId("main-frame").count()).toBe(0);
    expect(await page.evaluate(async () => (await fetch("/api/auth/session", { credentials: "include" })).json())).toBeNull();

    await signInThroughConnect(context, page, { email: EMAIL, mode: "ログイン", readyTestId: "main-frame" });

    // ---- deletion
    expect(rowsOfUser(rig.daemon.databasePath, userId)).toMatchObject({ users: 1, feedback: 1 });
    await page.getByRole("button", { name: "設定", exact: true }).click();
    await settings.getByRole("heading", { name: "アカウント", exact: true }).waitFor();
    await settings.getByRole("button", { name: "アカウントを削除" }).click();
    const confirm = page.getByTestId("delete-account-dialog");
    await confirm.getByText("アカウントを削除しますか？").waitFor();
    await confirm.getByRole("button", { name: "削除する" }).click();
    await page.getByRole("button", { name: "メールアドレスで続ける" }).waitFor();

    const left = rowsOfUser(rig.daemon.databasePath, userId);
    expect(Object.keys(left)).toEqual(expect.arrayContaining(["users", "tasks", "feedback", "auth_sessions", "auth_credentials"]));
    expect(Object.values(left).every((count) => count === 0), JSON.stringify(left)).toBe(true);
    expect(problems).toEqual([]);
  });
});
