// The whole road of a new user against the real daemon: sign-in in the browser page, the planner,
// a task from the backend in the agenda, done at once, a reload, and sign-out.

import type { BrowserContext } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { createTask, daemonAndBrowser, PASSWORD, shot, typeProgramCode } from "./planner-session";

describe("sign-in and the planner against the real daemon", () => {
  const rig = daemonAndBrowser();
  let context: BrowserContext;
  const problems: string[] = [];

  beforeAll(async () => {
    context = await rig.launched.browser.newContext({ viewport: { width: 1180, height: 760 } });
  });

  it("signs up in the browser page, shows the task, marks it done, keeps the session and signs out", async () => {
    const page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/`);

    // A daemon without Google or Apple sign-in offers e-mail alone.
    const email = page.getByRole("button", { name: "メールアドレスで続ける" });
    await email.waitFor();
    expect(await page.getByRole("button", { name: /Google|Apple/ }).count()).toBe(0);
    expect(await page.getByRole("heading", { name: "ログイン" }).count()).toBe(1);
    expect(await page.getByText("はじめての方もログインできます").count()).toBe(1);
    await page.waitForTimeout(700); // the glow has faded in
    await shot(page, "sign-in");

    // The button opens the connect page of the same daemon in a new browsing context.
    const opened = context.waitForEvent("page");
    await email.click();
    const connect = await opened;
    await connect.waitForLoadState();
    const address = new URL(connect.url());
    expect(address.pathname).toBe("/connect-desktop");
    expect([...address.searchParams.keys()]).toEqual(["challenge"]);
    expect(address.searchParams.get("challenge")).toMatch(/^[A-Za-z0-9_-]{43}$/);
    await page.getByText("ブラウザでログインを済ませてください。").waitFor();
    expect(await page.getByRole("button", { name: "やり直す" }).count()).toBe(1);

    await connect.getByLabel("メールアドレス").fill("hanako@example.com");
    await connect.getByLabel("パスワード").fill(PASSWORD);
    await connect.getByRole("button", { name: "アカウントを作成" }).click();
    // Signed in, the browser still asks for the program's code before the program is.
    await connect.getByLabel("アプリに表示されている確認コード").waitFor();
    await page.getByTestId("sign-in-code").filter({ hasText: /-/ }).waitFor();
    await shot(page, "sign-in-code");
    await shot(connect, "connect-code");
    await typeProgramCode(page, connect);

    // The window turns into the planner by itself.
    await page.getByTestId("main-frame").waitFor();
    // A browser has no global shortcut, so the empty inbox names none.
    await page.getByText("インボックスのタスクはありません").waitFor();
    expect(await page.getByText("どこからでも追加できます").count()).toBe(0);
    for (const name of ["タスク追加", "カレンダー", "予定一覧", "完了タスク", "フィードバック", "設定"]) {
      expect(await page.getByRole("button", { name, exact: true }).count(), name).toBe(1);
    }
    expect((await page.getByTestId("title-bar").boundingBox())?.height).toBe(36);

    const start = new Date();
    start.setHours(23, 0, 0, 0);
    await createTask(page, { title: "企画書を仕上げる", scheduledStart: start.getTime(), durationMin: 45 });

    await page.getByRole("button", { name: "予定一覧", exact: true }).click();
    const row = page.getByTestId("agenda-row").filter({ hasText: "企画書を仕上げる" });
    await row.waitFor();
    const today = page.locator(".agenda__section--day .agenda__heading").first();
    expect(await today.textContent()).toMatch(/^今日 · \d{1,2}\/\d{1,2} \([日月火水木金土]\)$/);
    expect(await row.locator(".agenda__time").textContent()).toBe("23:00");
    await shot(page, "agenda");

    const title = row.getByTestId("agenda-title");
    const decoration = () => title.evaluate((element) => getComputedStyle(element).textDecorationLine);
    expect(await decoration()).toBe("none");
    await row.getByRole("checkbox").click();
    // Struck through by the optimistic update, before the backend's answer can have arrived.
    expect(await decoration()).toBe("line-through");
    await shot(page, "agenda-done");

    await page.reload();
    await page.getByTestId("main-frame").waitFor();
    await page.getByRole("button", { name: "予定一覧", exact: true }).click();
    await row.waitFor();
    expect(await decoration()).toBe("line-through");

    await page.getByRole("button", { name: "設定", exact: true }).click();
    await page.getByTestId("settings-dialog").getByRole("navigation").getByRole("button", { name: "アカウント" }).click();
    await page.getByRole("button", { name: "サインアウト" }).click();
    await page.getByRole("button", { name: "メールアドレスで続ける" }).waitFor();
    expect(await page.getByTestId("main-frame").count()).toBe(0);
    const session = await page.evaluate(async () => (await fetch("/api/auth/session", { credentials: "include" })).json());
    expect(session).toBeNull();
    expect(problems).toEqual([]);
  });

  it("offers the connect page as a link when the new tab does not open", async () => {
    const blocked = await rig.launched.browser.newContext({ viewport: { width: 1180, height: 760 } });
    blocked.setDefaultTimeout(10_000);
    // A popup blocker, or a start without a user gesture: window.open answers nothing.
    await blocked.addInitScript(() => {
      window.open = () => null;
    });
    const page = await blocked.newPage();
    await page.goto(`${rig.daemon.url}/`);
    await page.getByRole("button", { name: "メールアドレスで続ける" }).click();
    await page.getByText("ブラウザでログインを済ませてください。").waitFor();
    const opened = blocked.waitForEvent("page");
    await page.getByTestId("connect-link").click();
    const connect = await opened;
    await connect.waitForLoadState();
    expect(new URL(connect.url()).pathname).toBe("/connect-desktop");
    await connect.getByLabel("メールアドレス").fill("blocked@example.com");
    await connect.getByLabel("パスワード").fill(PASSWORD);
    await connect.getByRole("button", { name: "アカウントを作成" }).click();
    await typeProgramCode(page, connect);
    await page.getByTestId("main-frame").waitFor();
    await blocked.close();
  });
});
