// The client's connection logic against a scripted socket; the same client runs against the
// real server in e2e/backend.test.ts.

import { afterEach, describe, expect, it, vi } from "vitest";
import { BackendClient, CALL_NOT_SENT, CALL_TIMEOUT_MS, CALL_UNANSWERED, CONNECTION_LOST, reconnectDelayMs, UnansweredMutationError, type SocketFactory } from "./client";
import type { ClientMessage, ServerMessage } from "./protocol";

class ScriptedSocket {
  readyState = 0;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  readonly sent: ClientMessage[] = [];
  send(data: string) {
    this.sent.push(JSON.parse(data) as ClientMessage);
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
    this.reply({ type: "connected", protocolVersion: 1 });
  }
  reply(message: ServerMessage) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
  types() {
    return this.sent.map((message) => message.type);
  }
}

function scripted() {
  const sockets: ScriptedSocket[] = [];
  const factory: SocketFactory = () => {
    const socket = new ScriptedSocket();
    sockets.push(socket);
    return socket;
  };
  return { sockets, factory };
}

const settle = () => new Promise((done) => setTimeout(done, 0));

afterEach(() => {
  vi.useRealTimers();
});

describe("BackendClient", () => {
  it("waits for the token before subscribing, and rebuilds the session after a loss", async () => {
    vi.useFakeTimers();
    const { sockets, factory } = scripted();
    const tokens = ["t1", "t2"];
    const fetcher = vi.fn(async () => tokens.shift() ?? null);
    const client = new BackendClient("ws://x/api/sync", { socket: factory, timeZone: "Asia/Tokyo", clientId: "c1" });
    client.setAuth(fetcher);
    const seen: unknown[] = [];
    client.watch("tasks.list", {}, () => seen.push(client.current("tasks.list", {})));
    const unsentBeforeConnect = client.mutation("tasks.create", { title: "a" });
    const action = client.action("tasks.export", {});

    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets[0]!.sent).toEqual([
      { type: "connect", clientVersion: "web", timeZone: "Asia/Tokyo", clientId: "c1" },
      { type: "authenticate", token: "t1" },
      { type: "subscribe", queryId: 1, function: "tasks.list", args: {} },
      { type: "mutation", requestId: 1, function: "tasks.create", args: { title: "a" } },
      { type: "action", requestId: 2, function: "tasks.export", args: {} },
    ]);
    sockets[0]!.reply({ type: "auth", authenticated: true });
    expect(client.authState()).toEqual({ isLoading: false, isAuthenticated: true });
    sockets[0]!.reply({ type: "transition", version: 3, queries: [{ queryId: 1, value: [{ _id: "a" }] }] });
    expect(seen).toEqual([[{ _id: "a" }]]);

    // The answer to a sent action is lost with the socket; a sent mutation goes again with its
    // key (the same client and request id), and a later call waits for the next socket.
    sockets[0]!.drop();
    await expect(action).rejects.toThrow(CONNECTION_LOST);
    const later = client.mutation("tasks.remove", { id: "a" });
    await vi.advanceTimersByTimeAsync(400);
    expect(sockets).toHaveLength(2);
    sockets[1]!.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets[1]!.sent[0]).toEqual({ type: "connect", clientVersion: "web", timeZone: "Asia/Tokyo", clientId: "c1" });
    expect(sockets[1]!.sent.slice(3)).toEqual([
      { type: "mutation", requestId: 1, function: "tasks.create", args: { title: "a" } },
      { type: "mutation", requestId: 3, function: "tasks.remove", args: { id: "a" } },
    ]);
    expect(sockets[1]!.types()).toEqual(["connect", "authenticate", "subscribe", "mutation", "mutation"]);
    expect(fetcher).toHaveBeenCalledTimes(2);
    // The held answer stays visible until the new subscription answers.
    expect(client.current("tasks.list", {})).toEqual([{ _id: "a" }]);
    sockets[1]!.reply({ type: "transition", version: 4, queries: [{ queryId: 1, value: [] }] });
    sockets[1]!.reply({ type: "mutationResult", requestId: 1, ok: true, value: "a", version: 3 });
    sockets[1]!.reply({ type: "mutationResult", requestId: 3, ok: true, value: null, version: 4 });
    await expect(unsentBeforeConnect).resolves.toBe("a");
    await expect(later).resolves.toBeNull();
    client.close();
  });

  it("shares one subscription among equal arguments and ends it with the last watcher", async () => {
    const { sockets, factory } = scripted();
    const client = new BackendClient("ws://x", { socket: factory });
    const stopOne = client.watch("tasks.window", { from: 1, to: 2 }, () => {});
    const stopTwo = client.watch("tasks.window", { to: 2, from: 1 }, () => {});
    sockets[0]!.open();
    await settle();
    stopOne();
    stopTwo();
    expect(sockets[0]!.types()).toEqual(["connect", "subscribe", "unsubscribe"]);
    client.close();
  });

  it("asks for a fresh token once when the server refuses one", async () => {
    const { sockets, factory } = scripted();
    const fetcher = vi.fn(async ({ forceRefreshToken }: { forceRefreshToken: boolean }) =>
      forceRefreshToken ? "fresh" : "stale",
    );
    const client = new BackendClient("ws://x", { socket: factory });
    client.setAuth(fetcher);
    sockets[0]!.open();
    await settle();
    sockets[0]!.reply({ type: "auth", authenticated: false, message: "Not authenticated: the token was refused" });
    await settle();
    expect(fetcher.mock.calls.map(([options]) => options.forceRefreshToken)).toEqual([false, true]);
    expect(sockets[0]!.sent.at(-1)).toEqual({ type: "authenticate", token: "fresh" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    sockets[0]!.reply({ type: "auth", authenticated: false, message: "refused again" });
    warn.mockRestore();
    expect(client.authState()).toEqual({ isLoading: false, isAuthenticated: false });
    expect(fetcher).toHaveBeenCalledTimes(2);

    // Replacing the fetcher asks it at once; clearing drops the token.
    const replaced = vi.fn(async () => "other");
    client.setAuth(replaced);
    expect(client.authState().isLoading).toBe(true);
    await settle();
    expect(replaced).toHaveBeenCalledOnce();
    client.clearAuth();
    expect(sockets[0]!.sent.at(-1)).toEqual({ type: "authenticate" });
    expect(client.authState()).toEqual({ isLoading: false, isAuthenticated: false });
    client.close();
  });

  it("subscribes again to a query whose difference cannot be applied, and applies the rest of the transition", async () => {
    const { sockets, factory } = scripted();
    const client = new BackendClient("ws://x", { socket: factory });
    client.watch("tasks.list", {}, () => {});
    client.watch("categories.list", {}, () => {});
    sockets[0]!.open();
    await settle();
    sockets[0]!.reply({ type: "transition", version: 1, queries: [{ queryId: 1, value: [{ _id: "a" }] }, { queryId: 2, value: [] }] });
    const done = client.mutation("categories.create", { name: "x" }, (store) => store.setQuery("categories.list", {}, [{ _id: "optimistic" }]));
    sockets[0]!.reply({ type: "mutationResult", requestId: 1, ok: true, value: "c", version: 2 });
    await done;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    sockets[0]!.reply({
      type: "transition",
      version: 2,
      queries: [
        { queryId: 1, diff: { removed: [], changed: [], added: [{ index: 5, value: { _id: "b" } }] } },
        { queryId: 2, value: [{ _id: "c" }] },
      ],
    });
    expect(error).toHaveBeenCalledWith(expect.stringContaining("cannot be applied; subscribing again"), expect.any(Error));
    error.mockRestore();
    // The rest went through: the other query and the version, which retires the optimistic layer.
    expect(client.current("categories.list", {})).toEqual([{ _id: "c" }]);
    // The broken one keeps its last whole answer until the new subscription's arrives.
    expect(client.current("tasks.list", {})).toEqual([{ _id: "a" }]);
    expect(sockets[0]!.sent.slice(-2)).toEqual([
      { type: "unsubscribe", queryId: 1 },
      { type: "subscribe", queryId: 3, function: "tasks.list", args: {} },
    ]);
    sockets[0]!.reply({ type: "transition", version: 3, queries: [{ queryId: 1, diff: { removed: ["a"], changed: [], added: [] } }] });
    expect(client.current("tasks.list", {})).toEqual([{ _id: "a" }]);
    sockets[0]!.reply({ type: "transition", version: 3, queries: [{ queryId: 3, value: [{ _id: "a" }, { _id: "b" }] }] });
    expect(client.current("tasks.list", {})).toEqual([{ _id: "a" }, { _id: "b" }]);
    client.close();
  });

  describe("a bounded wait", () => {
    it("fails a call that could not be sent, undoes its optimistic change, and never sends it later", async () => {
      vi.useFakeTimers();
      const { sockets, factory } = scripted();
      const client = new BackendClient("ws://x", { socket: factory, reconnectDelayMs: () => 60_000 });
      client.watch("tasks.list", {}, () => {});
      sockets[0]!.open();
      await vi.advanceTimersByTimeAsync(0);
      sockets[0]!.reply({ type: "transition", version: 1, queries: [{ queryId: 1, value: [] }] });
      sockets[0]!.drop();
      const create = client.mutation("tasks.create", { title: "a" }, (store) => store.setQuery("tasks.list", {}, [{ _id: "new" }]));
      const exported = client.action("tasks.export", {});
      const outcome = Promise.allSettled([create, exported]);
      expect(client.current("tasks.list", {})).toEqual([{ _id: "new" }]);
      await vi.advanceTimersByTimeAsync(CALL_TIMEOUT_MS);
      expect((await outcome).map((settled) => settled.status === "rejected" && (settled.reason as Error).message)).toEqual([CALL_NOT_SENT, CALL_NOT_SENT]);
      expect(client.current("tasks.list", {})).toEqual([]);
      await vi.advanceTimersByTimeAsync(60_000);
      sockets[1]!.open();
      await vi.advanceTimersByTimeAsync(0);
      expect(sockets[1]!.types()).toEqual(["connect", "subscribe"]);
      client.close();
    });

    it("fails a sent mutation left unanswered, resends it once with its key, and hands the late answer on", async () => {
      vi.useFakeTimers();
      const { sockets, factory } = scripted();
      const client = new BackendClient("ws://x", { socket: factory, reconnectDelayMs: () => 60_000 });
      const create = client.mutation("tasks.create", { title: "a" });
      sockets[0]!.open();
      await vi.advanceTimersByTimeAsync(0);
      const failure = create.catch((reason: unknown) => reason);
      await vi.advanceTimersByTimeAsync(CALL_TIMEOUT_MS);
      const error = await failure;
      expect(error).toBeInstanceOf(UnansweredMutationError);
      expect((error as Error).message).toBe(CALL_UNANSWERED);
      sockets[0]!.drop();
      await vi.advanceTimersByTimeAsync(60_000);
      sockets[1]!.open();
      await vi.advanceTimersByTimeAsync(0);
      expect(sockets[1]!.sent.filter((message) => message.type === "mutation")).toEqual([
        { type: "mutation", requestId: 1, function: "tasks.create", args: { title: "a" } },
      ]);
      sockets[1]!.reply({ type: "mutationResult", requestId: 1, ok: true, value: "t1", version: 1 });
      await expect((error as UnansweredMutationError).eventual).resolves.toBe("t1");
      client.close();
    });

    it("leaves a sent action and an answered mutation alone", async () => {
      vi.useFakeTimers();
      const { sockets, factory } = scripted();
      const client = new BackendClient("ws://x", { socket: factory });
      const slow = client.action("googleCalendarActions.listVisibleEvents", {});
      sockets[0]!.open();
      await vi.advanceTimersByTimeAsync(0);
      const quick = client.mutation("tasks.create", { title: "a" });
      sockets[0]!.reply({ type: "mutationResult", requestId: 2, ok: true, value: "t1", version: 1 });
      await expect(quick).resolves.toBe("t1");
      await vi.advanceTimersByTimeAsync(3 * CALL_TIMEOUT_MS);
      sockets[0]!.reply({ type: "actionResult", requestId: 1, ok: true, value: [] });
      await expect(slow).resolves.toEqual([]);
      client.close();
    });
  });

  it("refuses a call too large to send without sending anything", async () => {
    const { sockets, factory } = scripted();
    const client = new BackendClient("ws://x", { socket: factory });
    client.watch("authProviders.list", {}, () => {});
    sockets[0]!.open();
    await settle();
    await expect(client.mutation("feedback.send", { body: "x".repeat(1024 * 1024) })).rejects.toThrow(
      "内容が大きすぎるため送信できません。",
    );
    expect(sockets[0]!.types()).toEqual(["connect", "subscribe"]);
    client.close();
  });

  // The server closes a socket that neither signs in nor subscribes soon: a signed-out document
  // with nothing to ask (the quick panel) must neither open one nor reconnect in a loop.
  it("opens a socket only while it has something to carry, and leaves a dropped idle one closed", async () => {
    vi.useFakeTimers();
    const { sockets, factory } = scripted();
    const client = new BackendClient("ws://x", { socket: factory, reconnectDelayMs: () => 1000 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(0);

    const stop = client.watch("authProviders.list", {}, () => {});
    expect(sockets).toHaveLength(1);
    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(0);
    stop();
    sockets[0]!.drop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(1);

    // Needed again, it connects at once; lost while needed, it comes back after its delay.
    const pending = client.mutation("tasks.create", { title: "a" });
    expect(sockets).toHaveLength(2);
    sockets[1]!.drop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(sockets).toHaveLength(3);
    sockets[2]!.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets[2]!.types()).toEqual(["connect", "mutation"]);
    sockets[2]!.reply({ type: "mutationResult", requestId: 1, ok: true, value: "t", version: 1 });
    await expect(pending).resolves.toBe("t");
    client.close();
  });

  it("backs off from 250 ms doubling to 10 s", () => {
    expect([0, 1, 2, 3, 6, 20].map((attempt) => reconnectDelayMs(attempt, () => 0.5))).toEqual([
      250, 500, 1000, 2000, 10_000, 10_000,
    ]);
  });
});
