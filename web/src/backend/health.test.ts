import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { checkHealth, healthRetryDelayMs } from "./health";

describe("checkHealth against a real HTTP server", () => {
  let server: Server;
  let base: string;

  beforeAll(async () => {
    server = createServer((request, response) => {
      if (request.url === "/healthz") response.writeHead(200).end("ok");
      else if (request.url === "/down") response.writeHead(503).end();
      // "/silent" never answers.
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });

  afterAll(async () => {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  });

  it("is healthy on a 2xx answer", async () => {
    expect(await checkHealth(`${base}/healthz`)).toEqual({ ok: true });
  });

  it("reports the status of any other answer", async () => {
    expect(await checkHealth(`${base}/down`)).toEqual({ ok: false, reason: "HTTP 503" });
  });

  it("gives up on a server that does not answer in time", async () => {
    expect(await checkHealth(`${base}/silent`, { timeoutMs: 200 })).toEqual({
      ok: false,
      reason: "1 秒以内に応答がありませんでした",
    });
  });

  it("reports a refused connection without rejecting", async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise((resolve) => closed.close(resolve));
    expect(await checkHealth(`http://127.0.0.1:${port}/healthz`)).toEqual({ ok: false, reason: "応答がありません" });
  });

  it("stops when its caller aborts", async () => {
    const caller = new AbortController();
    const pending = checkHealth(`${base}/silent`, { signal: caller.signal });
    caller.abort();
    expect(await pending).toEqual({ ok: false, reason: "中断しました" });
  });
});

describe("healthRetryDelayMs", () => {
  it.each([
    [1, 1000],
    [2, 2000],
    [3, 4000],
    [5, 16_000],
    [6, 30_000],
    [500, 30_000],
  ])("after %i failures waits %i ms", (failures, delay) => {
    expect(healthRetryDelayMs(failures)).toBe(delay);
  });
});
