// How the authentication client reaches the service: the shell's native HTTP client with
// cookies kept by ourselves, or the web view's fetch with the browser's own cookie jar.

import { cookieHeader, mergeCookies, readJar } from "./cookieJar";

export interface AuthRequest {
  url: string;
  method: "GET" | "POST";
  /** JSON text; sent with its content type. */
  json?: string;
  signal?: AbortSignal;
}

export interface AuthResponse {
  status: number;
  text: string;
}

export interface AuthTransport {
  send(request: AuthRequest): Promise<AuthResponse>;
  /** Empties the cookies the client keeps itself (nothing to do where the browser keeps them). */
  forgetCookies(): void;
}

export type KeyValueStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export const COOKIE_STORAGE_KEY = "moradune-auth.cookies";

function abortError(): Error {
  return new DOMException("The request was aborted", "AbortError");
}

/** The page's own fetch; the browser sends and stores the cookies (same origin, credentials included). */
export function browserTransport(fetchImpl: typeof fetch = (...args) => fetch(...args)): AuthTransport {
  return {
    async send(request) {
      const response = await fetchImpl(request.url, {
        method: request.method,
        credentials: "include",
        cache: "no-store",
        headers: request.json === undefined ? { Accept: "application/json" } : { Accept: "application/json", "Content-Type": "application/json" },
        body: request.json ?? null,
        signal: request.signal ?? null,
      });
      return { status: response.status, text: await response.text() };
    },
    forgetCookies() {},
  };
}

type ShellOperation = (name: string, args: Record<string, unknown>) => Promise<unknown>;

function record(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
}

function toBase64(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function fromBase64(text: string): string {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder().decode(bytes);
}

function setCookieHeaders(headers: unknown): string[] {
  if (!Array.isArray(headers)) return [];
  return headers
    .filter((pair): pair is [string, string] => Array.isArray(pair) && typeof pair[0] === "string" && typeof pair[1] === "string")
    .filter(([name]) => name.toLowerCase() === "set-cookie")
    .map(([, value]) => value);
}

/** The shell's HTTP operations, sending the kept cookies and keeping every Set-Cookie. */
export function nativeTransport(op: ShellOperation, storage: KeyValueStore, now: () => number = Date.now): AuthTransport {
  return {
    async send(request) {
      if (request.signal?.aborted) throw abortError();
      const headers: [string, string][] = [["Accept", "application/json"]];
      const cookie = cookieHeader(readJar(storage.getItem(COOKIE_STORAGE_KEY)), now());
      if (cookie) headers.push(["Cookie", cookie]);
      if (request.json !== undefined) headers.push(["Content-Type", "application/json"]);
      const args: Record<string, unknown> = { url: request.url, method: request.method, headers };
      if (request.json !== undefined) args.bodyBase64 = toBase64(request.json);

      let id: unknown;
      const onAbort = () => {
        if (id !== undefined) op("http.cancel", { id }).catch(() => {});
      };
      request.signal?.addEventListener("abort", onAbort, { once: true });
      try {
        const head = record(await op("http.send", args));
        id = head.id;
        if (request.signal?.aborted) {
          onAbort();
          throw abortError();
        }
        const cookies = setCookieHeaders(head.headers);
        if (cookies.length > 0) {
          const jar = mergeCookies(readJar(storage.getItem(COOKIE_STORAGE_KEY)), cookies, now());
          storage.setItem(COOKIE_STORAGE_KEY, JSON.stringify(jar));
        }
        const body = record(await op("http.readBody", { id }));
        if (typeof head.status !== "number") throw new Error("the shell's HTTP client gave no status");
        return { status: head.status, text: typeof body.bodyBase64 === "string" ? fromBase64(body.bodyBase64) : "" };
      } finally {
        request.signal?.removeEventListener("abort", onAbort);
      }
    },
    forgetCookies() {
      storage.removeItem(COOKIE_STORAGE_KEY);
    },
  };
}

/** Inside the shell the native client, looked up on first use; the web view's fetch when it cannot be had. */
export function documentTransport(storage: KeyValueStore, host: { __MORADUNE_SHELL__?: unknown } = window): AuthTransport {
  const shell = host.__MORADUNE_SHELL__;
  if (shell === undefined || shell === null) return browserTransport();
  let chosen: AuthTransport | undefined;
  const choose = (): AuthTransport => {
    if (chosen) return chosen;
    const op = record(shell).op;
    if (typeof op === "function") {
      chosen = nativeTransport((name, args) => (op as ShellOperation).call(shell, name, args), storage);
    } else {
      console.warn("[auth] ネイティブ fetch を読み込めませんでした");
      chosen = browserTransport();
    }
    return chosen;
  };
  return {
    send: (request) => choose().send(request),
    forgetCookies: () => choose().forgetCookies(),
  };
}
