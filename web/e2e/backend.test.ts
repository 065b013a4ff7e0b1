// The documents' backend client against the real daemon: optimistic updates that stay until
// the server has caught up and roll back on failure, and a restart (kill -9) under a
// connected client that resubscribes by itself and loses no acknowledged mutation.

import { randomBytes } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { BackendClient, type SocketFactory, type TokenFetcher } from "../src/backend/client";
import type { JsonValue } from "../src/backend/protocol";
import { backendEndpoints } from "../src/shell/config";
import { startDaemon, type Daemon } from "./daemon";

interface Task {
  _id: string;
  title: string;
}

const socket: SocketFactory = (url) => new WebSocket(url) as unknown as ReturnType<SocketFactory>;

/** A new e-mail account signed up on the connect page, and a token fetcher on its session. */
async function signUp(base: string, email: string): Promise<TokenFetcher> {
  const cookies = new Map<string, string>();
  const send = async (path: string, init: RequestInit = {}) => {
    const headers = new Headers(init.headers);
    headers.set("cookie", [...cookies].map(([name, value]) => `${name}=${value}`).join("; "));
    const answer = await fetch(`${base}${path}`, { ...init, headers, redirect: "manual" });
    for (const line of answer.headers.getSetCookie()) {
      const [pair = ""] = line.split(";");
      const at = pair.indexOf("=");
      cookies.set(pair.slice(0, at), pair.slice(at + 1));
    }
    return answer;
  };
  const challenge = randomBytes(32).toString("base64url");
  const page = await (await send(`/connect-desktop?challenge=${challenge}&provider=google`)).text();
  const csrf = /name="csrf" value="([^"]+)"/.exec(page)?.[1];
  if (!csrf) throw new Error("the connect page has no CSRF field");
  const form = new URLSearchParams({ challenge, provider: "google", csrf, mode: "sign-up", email, password: "correct horse" });
  const signedUp = await send("/connect-desktop/password", {
    method: "POST",
    body: form,
    headers: { "content-type": "application/x-www-form-urlencoded", origin: base },
  });
  if (signedUp.status !== 303) throw new Error(`sign-up answered ${signedUp.status}`);
  return async () => {
    const answer = await send("/api/auth/token");
    if (!answer.ok) return null;
    return ((await answer.json()) as { token: string }).token;
  };
}

/** Every answer the client's `tasks.list` shows, from now on. */
function watchTasks(client: BackendClient): { history: Task[][]; stop: () => void } {
  const history: Task[][] = [];
  const stop = client.watch("tasks.list", {}, () => {
    const current = client.current("tasks.list", {});
    if (Array.isArray(current)) history.push(current as unknown as Task[]);
  });
  return { history, stop };
}

async function until<T>(what: string, probe: () => T | undefined | false, timeoutMs = 10_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 10));
  }
}

const titles = (tasks: Task[] | undefined) => (tasks ?? []).map((task) => task.title);

describe("the backend client against the real daemon", () => {
  let daemon: Daemon;
  let syncUrl: string;

  beforeAll(async () => {
    daemon = await startDaemon();
    syncUrl = backendEndpoints(new URL(daemon.url)).syncUrl;
  });

  afterAll(async () => {
    await daemon?.stop();
  });

  it("keeps an optimistic change until the server's answer has it, and undoes a failed one", async () => {
    const client = new BackendClient(syncUrl, { socket, timeZone: "Asia/Tokyo" });
    client.setAuth(await signUp(daemon.url, "optimist@example.com"));
    const { history, stop } = watchTasks(client);
    await until("the first answer", () => history.length > 0);
    await until("the authentication", () => client.authState().isAuthenticated);

    const addOptimistically = (title: string) => (store: import("../src/backend/optimistic").LocalStore) => {
      const current = store.getQuery("tasks.list");
      if (Array.isArray(current)) store.setQuery("tasks.list", {}, [...current, { _id: `optimistic-${title}`, title, status: "open" }]);
    };
    const seenBefore = history.length;
    const created = client.mutation("tasks.create", { title: "書類を出す" }, addOptimistically("書類を出す"));
    // At once, before any answer.
    expect(titles(client.current("tasks.list", {}) as unknown as Task[])).toEqual(["書類を出す"]);
    const id = await created;
    expect(typeof id).toBe("string");
    // From the optimistic answer to the server's own, the task never vanished.
    const since = history.slice(seenBefore);
    expect(since.every((tasks) => titles(tasks).includes("書類を出す"))).toBe(true);
    expect((client.current("tasks.list", {}) as unknown as Task[]).map((task) => task._id)).toEqual([id as JsonValue]);

    const refused = client.mutation("tasks.create", { title: "   " }, addOptimistically("ghost"));
    expect(titles(client.current("tasks.list", {}) as unknown as Task[])).toContain("ghost");
    // The refusal reads in Japanese by its code; the server's sentence stays for the log.
    await expect(refused).rejects.toMatchObject({
      message: "タイトルを入力してください。",
      code: "invalid_argument",
      details: { argument: "title", problem: "empty" },
      serverMessage: "Invalid argument `title`: must not be empty",
    });
    expect(titles(client.current("tasks.list", {}) as unknown as Task[])).toEqual(["書類を出す"]);
    stop();
    client.close();
  });

  it("comes back after the daemon is killed, resubscribes, and keeps every acknowledged mutation", async () => {
    const client = new BackendClient(syncUrl, { socket, reconnectDelayMs: () => 100 });
    client.setAuth(await signUp(daemon.url, "restart@example.com"));
    const { history, stop } = watchTasks(client);
    await until("the first answer", () => history.length > 0);
    for (const title of ["one", "two", "three"]) await client.mutation("tasks.create", { title });

    await daemon.restart("SIGKILL");
    // Made while the connection is down: it waits, then goes out once.
    const whileDown = client.mutation("tasks.create", { title: "four" });
    await whileDown;
    const after = await until("the list after the restart", () => {
      const current = titles(client.current("tasks.list", {}) as unknown as Task[]);
      return current.length === 4 ? current : undefined;
    });
    expect([...after].sort()).toEqual(["four", "one", "three", "two"]);
    await until("the authentication again", () => client.authState().isAuthenticated);
    stop();
    client.close();
  });
});
