import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { refusalText } from "../backend/refusalTexts";
import { AuthClient, NOTICE_STORAGE_KEY, SESSION_STORAGE_KEY } from "./authClient";
import { cookieHeader, mergeCookies, parseSetCookie, readJar } from "./cookieJar";
import { glowMaskSvg, glowStops } from "./markGlow";
import { failureText, repairDelayMs, sessionState } from "./sessionState";
import { connectAddress, makeChallenge } from "./signInFlow";
import { supplyToken } from "./tokenSupply";
import { browserTransport, COOKIE_STORAGE_KEY, nativeTransport } from "./transport";

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

const NOW = Date.UTC(2025, 5, 12, 9, 0);

describe("cookie jar", () => {
  it.each([
    ["moradune_session=abc; Path=/; HttpOnly; Max-Age=60", { name: "moradune_session", value: "abc", expiresAt: NOW + 60_000 }],
    ["a=1; Expires=Thu, 12 Jun 2025 10:00:00 GMT", { name: "a", value: "1", expiresAt: NOW + 3_600_000 }],
    ["a=1; Max-Age=10; Expires=Thu, 12 Jun 2025 10:00:00 GMT", { name: "a", value: "1", expiresAt: NOW + 10_000 }],
    ['a="quoted"', { name: "a", value: "quoted", expiresAt: null }],
    ["a=; Max-Age=0", { name: "a", value: "", expiresAt: NOW }],
    ["=novalue", null],
    ["no pair", null],
    ["bad name=1", null],
  ])("%s", (header, expected) => {
    expect(parseSetCookie(header, NOW)).toEqual(expected);
  });

  it("replaces by name, drops removed and expired cookies, and sends only live ones", () => {
    let jar = mergeCookies([], ["s=1; Max-Age=100", "t=2; Max-Age=5"], NOW);
    jar = mergeCookies(jar, ["s=3; Max-Age=100"], NOW);
    expect(cookieHeader(jar, NOW)).toBe("s=3; t=2");
    expect(cookieHeader(jar, NOW + 6_000)).toBe("s=3");
    expect(mergeCookies(jar, ["s=; Max-Age=0"], NOW).map((cookie) => cookie.name)).toEqual(["t"]);
    expect(cookieHeader([], NOW)).toBeNull();
  });

  it.each([null, "", "not json", "{}", '[{"name":"a"}]', '[{"name":"x y","value":"1","expiresAt":null}]'])(
    "reads %j as an empty jar",
    (text) => expect(readJar(text)).toEqual([]),
  );
});

describe("native transport", () => {
  it("sends the kept cookie, keeps every Set-Cookie and forgets them on request", async () => {
    const storage = new MemoryStorage();
    const sent: Record<string, unknown>[] = [];
    const op = async (name: string, args: Record<string, unknown>) => {
      if (name === "http.send") {
        sent.push(args);
        return { id: 7, status: 200, headers: [["Set-Cookie", "moradune_session=v1; Max-Age=3600; HttpOnly"]] };
      }
      if (name === "http.readBody") return { bodyBase64: btoa(unescape(encodeURIComponent('{"ok":"はい"}'))) };
      throw new Error(`unexpected ${name}`);
    };
    const transport = nativeTransport(op, storage, () => NOW);
    const first = await transport.send({ url: "https://auth.test/api/auth/sign-out", method: "POST", json: "{}" });
    expect(first).toEqual({ status: 200, text: '{"ok":"はい"}' });
    expect(sent[0]!.headers).toEqual([
      ["Accept", "application/json"],
      ["Content-Type", "application/json"],
    ]);
    expect(atob(sent[0]!.bodyBase64 as string)).toBe("{}");
    await transport.send({ url: "https://auth.test/api/auth/session", method: "GET" });
    expect(sent[1]!.headers).toContainEqual(["Cookie", "moradune_session=v1"]);
    transport.forgetCookies();
    expect(storage.getItem(COOKIE_STORAGE_KEY)).toBeNull();
  });
});

describe("session state", () => {
  it.each([
    [{ isPending: true, user: null, error: null }, { status: "loading", email: null, imageUrl: null, error: null }],
    [{ isPending: false, user: null, error: new Error("boom") }, { status: "error", email: null, imageUrl: null, error: "boom" }],
    [
      { isPending: false, user: { id: "u", email: "a@b.jp", image: "https://i/p.png" }, error: null },
      { status: "signed-in", email: "a@b.jp", imageUrl: "https://i/p.png", error: null },
    ],
    [{ isPending: false, user: null, error: null }, { status: "signed-out", email: null, imageUrl: null, error: null }],
  ])("%j", (live, expected) => expect(sessionState(live)).toEqual(expected));

  it.each([
    [{ message: "失敗" }, "失敗"],
    [{ message: "" }, "[object Object]"],
    ["plain", "plain"],
    [42, "42"],
  ])("failure %j reads %j", (failure, text) => expect(failureText(failure)).toBe(text));

  it("repairs after 0, 2, 5, 15 and then every 60 s", () => {
    expect([0, 1, 2, 3, 4, 5, 9].map(repairDelayMs)).toEqual([0, 2000, 5000, 15000, 60000, 60000, 60000]);
  });
});

describe("sign-in flow", () => {
  it("makes a 43-character base64url challenge from 32 random bytes", () => {
    let length = 0;
    const challenge = makeChallenge((bytes) => {
      length = bytes.length;
      bytes.fill(0xfb);
    });
    expect(length).toBe(32);
    expect(challenge).toHaveLength(43);
    expect(challenge).toMatch(/^[A-Za-z0-9_-]+$/);
    expect(challenge.startsWith("-_")).toBe(true);
  });

  it("puts challenge before provider, form-encoded, on the service's connect page", () => {
    expect(connectAddress("https://auth.example.jp/", "a+b/c", "apple")).toBe(
      "https://auth.example.jp/connect-desktop?challenge=a%2Bb%2Fc&provider=apple",
    );
    expect(connectAddress("https://auth.example.jp", "abc", "email")).toBe("https://auth.example.jp/connect-desktop?challenge=abc");
  });

  it("glows from 200° to 360° in 5° steps, strongest at 340°", () => {
    const stops = glowStops();
    expect(stops).toHaveLength(33);
    expect(stops[0]).toEqual({ angle: 200, first: 0, strength: 0 });
    expect(stops.find((stop) => stop.angle === 340)).toEqual({ angle: 340, first: 1, strength: 1 });
    expect(stops.at(-1)!.strength).toBeCloseTo(0.15);
    const half = stops.find((stop) => stop.angle === 270)!;
    expect(half.first).toBeCloseTo(0.5);
    expect(half.strength).toBeCloseTo(0.5 ** 1.4);
    const mask = glowMaskSvg();
    expect(mask.match(/stroke-opacity="0.1"/g)).toHaveLength(14);
    expect(mask).toContain('stroke-width="35.2"');
    expect(mask).toContain('stroke-opacity="1" stroke-width="28.5"');
  });
});

describe("token supply against a service", () => {
  let server: Server | undefined;
  afterEach(() => new Promise<void>((done) => (server ? server.close(() => done()) : done())));

  async function serve(answer: (path: string) => { status: number; body: unknown }): Promise<string> {
    server = createServer((request, response) => {
      const { status, body } = answer(request.url ?? "");
      response.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
    });
    await new Promise<void>((done) => server!.listen(0, "127.0.0.1", done));
    return `http://127.0.0.1:${(server!.address() as AddressInfo).port}`;
  }

  it("answers the token after 503 twice, waiting 500 and then 1500 ms", async () => {
    let tokenRequests = 0;
    const url = await serve(() => (++tokenRequests <= 2 ? { status: 503, body: { message: "down" } } : { status: 200, body: { token: "t-1", expiresAt: 1 } }));
    const client = new AuthClient(url, browserTransport(), new MemoryStorage());
    const waits: number[] = [];
    const token = await supplyToken(
      { requestToken: (ms) => client.requestToken(ms), recheckSession: () => client.refetch({ fresh: true }) },
      async (ms) => void waits.push(ms),
    );
    expect(token).toBe("t-1");
    expect(waits).toEqual([500, 1500]);
    expect(tokenRequests).toBe(3);
  });

  it("gives up after three unavailable answers", async () => {
    let tokenRequests = 0;
    const url = await serve(() => (tokenRequests++, { status: 500, body: {} }));
    const client = new AuthClient(url, browserTransport(), new MemoryStorage());
    const token = await supplyToken(
      { requestToken: (ms) => client.requestToken(ms), recheckSession: () => client.refetch({ fresh: true }) },
      async () => {},
    );
    expect(token).toBeNull();
    expect(tokenRequests).toBe(3);
  });

  it("turns signed-out after a 401 when the service no longer knows the session, without retrying", async () => {
    let known = true;
    const paths: string[] = [];
    const url = await serve((path) => {
      paths.push(path);
      if (path.startsWith("/api/auth/session")) return { status: 200, body: known ? { user: { id: "u1", email: "a@b.jp" } } : null };
      return { status: 401, body: { message: "Not signed in" } };
    });
    const storage = new MemoryStorage();
    const client = new AuthClient(url, browserTransport(), storage);
    await client.refetch();
    expect(sessionState(client.live()).status).toBe("signed-in");
    expect(client.hasStoredSession()).toBe(true);

    known = false;
    const token = await supplyToken(
      { requestToken: (ms) => client.requestToken(ms), recheckSession: () => client.refetch({ fresh: true }) },
      async () => {
        throw new Error("no waiting after a refusal");
      },
    );
    expect(token).toBeNull();
    expect(paths.filter((path) => path === "/api/auth/token")).toHaveLength(1);
    expect(paths).toContain("/api/auth/session?fresh=1");
    expect(sessionState(client.live()).status).toBe("signed-out");
    expect(client.hasStoredSession()).toBe(false);
  });

  it("signs out here at once and reports the service's refusal", async () => {
    const url = await serve((path) =>
      path === "/api/auth/sign-out" ? { status: 403, body: { message: "This origin may not sign out", code: "forbidden", details: {} } } : { status: 200, body: { user: { id: "u", email: "e@x.jp" } } },
    );
    const client = new AuthClient(url, browserTransport(), new MemoryStorage());
    await client.refetch();
    const signingOut = client.signOut();
    expect(client.live().user).toBeNull();
    await expect(signingOut).rejects.toThrow("この操作は許可されていません。");
  });

  it.each([
    ["the service still knows the user", { status: 200, body: { user: { id: "u1", email: "a@b.jp" } } }, "signed-in"],
    ["the service no longer knows the session", { status: 200, body: null }, "signed-out"],
    ["the first check fails", { status: 500, body: { message: "down", code: "internal", details: {} } }, "error"],
  ])("starts signed in as the stored user, then follows the first check when %s", async (_, answer, settled) => {
    const url = await serve(() => answer);
    const storage = new MemoryStorage();
    storage.setItem(SESSION_STORAGE_KEY, JSON.stringify({ user: { id: "u1", email: "a@b.jp" } }));
    const client = new AuthClient(url, browserTransport(), storage);
    expect(sessionState(client.live())).toMatchObject({ status: "signed-in", email: "a@b.jp" });
    await client.refetch().catch(() => {});
    expect(sessionState(client.live()).status).toBe(settled);
    expect(client.hasStoredSession()).toBe(settled !== "signed-out");
    // The first answer is no news for the other documents: each checks at its own start.
    expect(storage.getItem(NOTICE_STORAGE_KEY)).toBeNull();
  });

  it("makes a failed first check the error state", async () => {
    const url = await serve(() => ({ status: 500, body: { message: "Internal server error", code: "internal", details: {} } }));
    const client = new AuthClient(url, browserTransport(), new MemoryStorage());
    await expect(client.refetch()).rejects.toThrow();
    // In the words chosen by the refusal's code, not the service's English.
    expect(sessionState(client.live())).toMatchObject({ status: "error", error: refusalText("internal") });
  });
});
