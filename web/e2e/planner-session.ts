// Shared steps of the browser tests: a daemon and a browser per suite, signing up on the connect page,
// backend functions called over the sync protocol with the page's own session, and pictures on request.

import { randomBytes } from "node:crypto";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import type { RecurringRule } from "../src/domain/records";
import { launchBrowser, type LaunchedBrowser } from "./browser";
import { startDaemon, type Daemon, type DaemonOptions } from "./daemon";

export const PASSWORD = "correct horse battery";

export interface Rig {
  daemon: Daemon;
  launched: LaunchedBrowser;
}

/** Starts a daemon and a browser before the suite's tests and stops both after them. */
export function daemonAndBrowser(options: DaemonOptions = {}): Rig {
  const rig = {} as Rig;
  beforeAll(async () => {
    rig.daemon = await startDaemon(options);
    rig.launched = await launchBrowser();
  });
  afterAll(async () => {
    await rig.launched?.cleanup();
    await rig.daemon?.stop();
  });
  return rig;
}

/** Signs the browser context in on the connect page, creating the account. */
export async function signUpInBrowser(context: BrowserContext, daemon: Daemon, email: string): Promise<void> {
  const page = await context.newPage();
  const challenge = randomBytes(32).toString("base64url");
  await page.goto(`${daemon.url}/connect-desktop?challenge=${challenge}&provider=google`);
  await page.getByLabel("メールアドレス").fill(email);
  await page.getByLabel("パスワード").fill(PASSWORD);
  await page.getByRole("button", { name: "アカウントを作成" }).click();
  await page.waitForLoadState();
  await page.close();
}

/** Signs an existing account in on the connect page of the context, then opens its planner with its calendar drawn. */
export async function plannerSignedInAs(context: BrowserContext, daemon: Daemon, email: string): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${daemon.url}/connect-desktop?challenge=${randomBytes(32).toString("base64url")}`);
  await page.getByLabel("メールアドレス").fill(email);
  await page.getByLabel("パスワード").fill(PASSWORD);
  await page.getByRole("button", { name: "ログイン", exact: true }).click();
  await page.waitForLoadState();
  await page.goto(`${daemon.url}/`);
  await page.getByTestId("main-frame").waitFor();
  await page.locator('[data-testid="grid-task"]').first().waitFor();
  return page;
}

/** A new account's planner in a window of the main window's size, with its page errors collected. */
export async function signedInPlanner(rig: Rig, email: string): Promise<{ context: BrowserContext; page: Page; problems: string[] }> {
  const context = await rig.launched.browser.newContext({ viewport: { width: 1180, height: 760 } });
  context.setDefaultTimeout(10_000);
  await signUpInBrowser(context, rig.daemon, email);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(`${rig.daemon.url}/`);
  await page.getByTestId("main-frame").waitFor();
  return { context, page, problems };
}

/** The user's tasks, read over the sync protocol with a token from the page's session. */
export const tasksFromBackend = (page: Page) => backend<Array<Record<string, unknown>>>(page, { kind: "query", name: "tasks.list", args: {} });

/** Set MORADUNE_SCREENSHOTS to a directory to keep pictures of the screens on the way. */
const SHOT_DIR = process.env.MORADUNE_SCREENSHOTS;

export async function shot(page: Page, name: string): Promise<void> {
  if (!SHOT_DIR) return;
  mkdirSync(SHOT_DIR, { recursive: true });
  await page.screenshot({ path: join(SHOT_DIR, `${name}.png`) });
}

/**
 * Signs the planner page in through the connect page its button opens in a new browsing context,
 * then waits for `readyTestId` on the planner.
 */
export async function signInThroughConnect(
  context: BrowserContext,
  page: Page,
  account: { email: string; mode: "アカウントを作成" | "ログイン"; readyTestId: string },
): Promise<void> {
  const opened = context.waitForEvent("page");
  await page.getByRole("button", { name: "メールアドレスで続ける" }).click();
  const connect = await opened;
  await connect.waitForLoadState();
  await connect.getByLabel("メールアドレス").fill(account.email);
  await connect.getByLabel("パスワード").fill(PASSWORD);
  await connect.getByRole("button", { name: account.mode, exact: true }).click();
  await typeProgramCode(page, connect);
  await page.getByTestId(account.readyTestId).waitFor();
  await connect.close();
}

/** Reads the code the planner's sign-in screen shows and confirms the connect page with it. */
export async function typeProgramCode(page: Page, connect: Page): Promise<void> {
  const shown = page.getByTestId("sign-in-code");
  await shown.filter({ hasText: /^[A-Z0-9]{4}-[A-Z0-9]{4}$/ }).waitFor();
  const code = (await shown.textContent()) ?? "";
  await connect.getByLabel("アプリに表示されている確認コード").fill(code);
  await connect.getByRole("button", { name: "このアカウントでログイン" }).click();
}

/** `timeZone` is the zone the connection reports (the daemon's default, UTC, without one). */
export type Call = { kind: "mutation" | "query"; name: string; args: Record<string, unknown>; timeZone?: string };

/** One mutation or one query answer over the sync protocol, with a token from the page's own session. */
export async function backend<T>(page: Page, call: Call): Promise<T> {
  return page.evaluate(async ({ kind, name, args, timeZone }) => {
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
      socket.onopen = () => socket.send(JSON.stringify({ type: "connect", clientVersion: "e2e", ...(timeZone ? { timeZone } : {}) }));
    });
  }, call);
}

export interface StoredTask {
  _id: string;
  title: string;
  scheduledStart?: number;
  durationMin?: number;
  allDay?: boolean;
  categoryId?: string;
  inboxOrder?: number;
}

export const getTask = (page: Page, id: string) => backend<StoredTask>(page, { kind: "query", name: "tasks.get", args: { id } });
export const createTask = (page: Page, args: Record<string, unknown>) => backend<string>(page, { kind: "mutation", name: "tasks.create", args });

/** A local time `dayOffset` days from today. */
export function at(dayOffset: number, hour: number, minute = 0): number {
  const date = new Date();
  date.setHours(hour, minute, 0, 0);
  date.setDate(date.getDate() + dayOffset);
  return date.getTime();
}

export const getRule = (page: Page, id: string) => backend<RecurringRule | null>(page, { kind: "query", name: "recurring.get", args: { id } });

/** The backend's answer once `check` holds for it, or as it stands after about five seconds. */
export async function settled<T>(read: () => Promise<T>, check: (value: T) => boolean): Promise<T> {
  let value = await read();
  for (let attempt = 0; attempt < 50 && !check(value); attempt++) {
    await new Promise((done) => setTimeout(done, 100));
    value = await read();
  }
  return value;
}

/** The task as the backend has it once `check` holds, or as it stands after about five seconds. */
export function waitForBackend(page: Page, id: string, check: (task: StoredTask) => boolean): Promise<StoredTask> {
  return settled(() => getTask(page, id), check);
}
