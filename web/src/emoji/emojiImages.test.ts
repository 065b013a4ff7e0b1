import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { BATCH_SIZE, CACHE_LIMIT, EmojiImages, retryDelay } from "./emojiImages";
import { svgFromDataAddress } from "./svgText";

// A stand-in icon service on loopback: each request takes the next scripted answer, or, when none
// is left, is answered from the small icon set below.
type Answer = (request: IncomingMessage, response: ServerResponse) => void;

const SET = {
  width: 32,
  height: 32,
  icons: {
    "grinning-face": { body: '<circle r="8"/>' },
    "backhand-index-pointing-left": { body: '<path d="M0 0h4"/>' },
    "bad-icon": { body: '<g onload="steal()"/>' },
  } as Record<string, { body: string }>,
  aliases: { "backhand-index-pointing-right": { parent: "backhand-index-pointing-left", hFlip: true } } as Record<
    string,
    { parent: string; hFlip?: boolean }
  >,
};

function answerFromSet(request: IncomingMessage, response: ServerResponse) {
  const url = new URL(request.url ?? "/", "http://stand-in");
  const single = /^\/icons\/fluent-emoji\/([a-z0-9-]+)\.svg$/.exec(url.pathname);
  if (single?.[1]) {
    const icon = SET.icons[single[1]];
    response.writeHead(icon ? 200 : 404, { "content-type": "image/svg+xml" });
    response.end(icon ? `<svg xmlns="http://www.w3.org/2000/svg">${icon.body}</svg>` : "no such icon");
    return;
  }
  const names = (url.searchParams.get("icons") ?? "").split(",");
  const icons: Record<string, unknown> = {};
  const aliases: Record<string, unknown> = {};
  for (const name of names) {
    const alias = SET.aliases[name];
    if (alias) {
      aliases[name] = alias;
      icons[alias.parent] = SET.icons[alias.parent];
    } else if (SET.icons[name]) {
      icons[name] = SET.icons[name];
    }
  }
  response.writeHead(200, { "content-type": "application/json" });
  response.end(JSON.stringify({ prefix: "fluent-emoji", icons, aliases, width: SET.width, height: SET.height }));
}

function status(code: number, headers: Record<string, string> = {}): Answer {
  return (_request, response) => {
    response.writeHead(code, headers);
    response.end();
  };
}

let server: Server;
let base: string;
const script: Answer[] = [];
const requests: string[] = [];

beforeAll(async () => {
  server = createServer((request, response) => {
    requests.push(request.url ?? "");
    (script.shift() ?? answerFromSet)(request, response);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/icons`;
});

afterAll(async () => {
  await new Promise((done) => server.close(done));
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  script.length = 0;
  requests.length = 0;
});

function batchNames(url: string): string[] {
  return (new URL(url, "http://stand-in").searchParams.get("icons") ?? "").split(",");
}

// Real I/O runs while the retry waits are fake: the event loop turns until a wait of `ms` is
// scheduled (the HTTP client's own timers use other delays).
let timeouts: { mock: { calls: unknown[][] } } | undefined;
function fakeTimers() {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  timeouts = vi.spyOn(globalThis, "setTimeout");
}
async function untilWaiting(ms: number): Promise<void> {
  const scheduled = () => timeouts?.mock.calls.filter(([, delay]) => delay === ms).length ?? 0;
  const before = scheduled();
  for (let turn = 0; turn < 10_000 && scheduled() === before; turn++) await new Promise((done) => setImmediate(done));
  expect(scheduled()).toBe(before + 1);
}

describe("retryDelay", () => {
  it.each([
    [0, null, 400],
    [1, null, 800],
    [0, "2", 2000],
    [1, "0", 0],
    [0, "10", 4000],
    [0, "soon", 400],
    [1, "", 800],
  ])("attempt %i with retry-after %j waits %i ms", (attempt, header, wait) => {
    expect(retryDelay(attempt, header)).toBe(wait);
  });
});

describe("loading previews", () => {
  it("waits 4000 ms, not 10 s, after a 429 with retry-after 10", async () => {
    fakeTimers();
    script.push(status(429, { "retry-after": "10" }));
    const images = new EmojiImages({ iconBase: base });
    const loading = images.loadPreviews(["grinning-face"]);
    await untilWaiting(4000);
    await vi.advanceTimersByTimeAsync(3999);
    expect(requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    const previews = await loading;
    expect(requests).toHaveLength(2);
    expect(svgFromDataAddress(previews.get("grinning-face") ?? "")).toContain('<circle r="8"/>');
  });

  it("retries two 500s after 400 and 800 ms, and drops a batch after three failures without marking it", async () => {
    fakeTimers();
    script.push(status(500), status(503));
    const images = new EmojiImages({ iconBase: base });
    const first = images.loadPreviews(["grinning-face"]);
    await untilWaiting(400);
    await vi.advanceTimersByTimeAsync(399);
    expect(requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await untilWaiting(800);
    await vi.advanceTimersByTimeAsync(799);
    expect(requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect((await first).has("grinning-face")).toBe(true);
    expect(requests).toHaveLength(3);

    script.push(status(500), status(502), status(500));
    const dropped = images.loadPreviews(["backhand-index-pointing-right"]);
    await untilWaiting(400);
    await vi.advanceTimersByTimeAsync(400);
    await untilWaiting(800);
    await vi.advanceTimersByTimeAsync(800);
    expect((await dropped).size).toBe(0);
    expect(requests).toHaveLength(6);
    // Neither cached nor known missing: a later load asks again.
    expect((await images.loadPreviews(["backhand-index-pointing-right"])).size).toBe(1);
    expect(requests).toHaveLength(7);
  });

  it("draws an alias as its mirrored parent and never asks again for missing or unsafe names", async () => {
    const images = new EmojiImages({ iconBase: base });
    const names = ["backhand-index-pointing-right", "no-such-emoji", "bad-icon", "grinning-face"];
    const previews = await images.loadPreviews(names);
    expect([...previews.keys()]).toEqual(["backhand-index-pointing-right", "grinning-face"]);
    const right = svgFromDataAddress(previews.get("backhand-index-pointing-right") ?? "");
    expect(right).toBe(
      '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">' +
        '<g transform="translate(32 0) scale(-1 1)"><path d="M0 0h4"/></g></svg>',
    );
    await images.loadPreviews(names);
    expect(requests).toHaveLength(1);
  });

  it("drops a batch answered with another failure or with garbage, silently", async () => {
    script.push(status(404), (_request, response) => response.end("{not json"));
    const images = new EmojiImages({ iconBase: base });
    expect((await images.loadPreviews(["grinning-face"])).size).toBe(0);
    expect((await images.loadPreviews(["grinning-face"])).size).toBe(0);
    expect((await images.loadPreviews(["grinning-face"])).size).toBe(1);
    expect(requests).toHaveLength(3);
  });

  it("asks in batches of 40, shares a batch under way, reports each batch and keeps 300 entries", async () => {
    const names = Array.from({ length: 2 * BATCH_SIZE + 5 }, (_, index) => `e${index}`);
    for (const name of names) SET.icons[name] = { body: `<text>${name}</text>` };
    const images = new EmojiImages({ iconBase: base });
    const progress: number[] = [];
    const [all, part] = await Promise.all([
      images.loadPreviews(names, (previews) => progress.push(previews.size)),
      images.loadPreviews(["e3", "e84", "e84", "grinning-face"]),
    ]);
    expect(requests.map((url) => batchNames(url).length)).toEqual([BATCH_SIZE, BATCH_SIZE, 5, 1]);
    expect(batchNames(requests[3] ?? "")).toEqual(["grinning-face"]);
    expect(all.size).toBe(names.length);
    expect([...part.keys()]).toEqual(["e3", "e84", "grinning-face"]);
    // One report per batch of this load, each with every name cached so far.
    expect(progress).toHaveLength(3);
    expect(progress.at(-1)).toBe(names.length);

    const more = Array.from({ length: CACHE_LIMIT }, (_, index) => `f${index}`);
    for (const name of more) SET.icons[name] = { body: `<text>${name}</text>` };
    images.cachedPreviews(["e0"]); // recently used, yet not among the names of the next load
    expect((await images.loadPreviews(more)).size).toBe(CACHE_LIMIT);
    expect(images.cachedPreviews([...names, "grinning-face"]).size).toBe(0);
    expect(images.cachedPreviews(more).size).toBe(CACHE_LIMIT);
  });
});

describe("fetching one SVG text", () => {
  it("answers a cached picture without the network, else the service's safe text, else nothing", async () => {
    const images = new EmojiImages({ iconBase: base });
    await images.loadPreviews(["backhand-index-pointing-right"]);
    expect(await images.fetchSvgText("backhand-index-pointing-right")).toContain("scale(-1 1)");
    expect(requests).toHaveLength(1);
    expect(await images.fetchSvgText("grinning-face")).toBe('<svg xmlns="http://www.w3.org/2000/svg"><circle r="8"/></svg>');
    expect(await images.fetchSvgText("bad-icon")).toBeUndefined();
    expect(await images.fetchSvgText("no-such-emoji")).toBeUndefined();
    expect(await images.fetchSvgText("../config")).toBeUndefined();
    expect(requests).toHaveLength(4);
    expect(await new EmojiImages({ iconBase: "http://127.0.0.1:1" }).fetchSvgText("grinning-face")).toBeUndefined();
  });
});
