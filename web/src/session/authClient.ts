// The authentication client of one document: the live session answer, shared with the other
// documents through web storage, backend tokens and the one-time-token exchange.

import { refusalText, type RefusalDetails } from "../backend/refusalTexts";
import { markStage } from "../shell/drawnMark";
import type { AuthTransport, KeyValueStore } from "./transport";

export interface SessionUser {
  id: string;
  email: string;
  name?: string;
  image?: string;
}

export interface LiveSession {
  /** The first check has not answered yet. */
  isPending: boolean;
  user: SessionUser | null;
  /** Why the first check failed. */
  error: unknown;
}

export type TokenAnswer = { token: string } | { none: "unauthorized" | "unavailable" };

export type VerifyResult = { ok: true } | { ok: false; message: string | null };

export const SESSION_STORAGE_KEY = "moradune-auth.session";
export const NOTICE_STORAGE_KEY = "moradune-auth.changed";

function readUser(value: unknown): SessionUser | null {
  if (typeof value !== "object" || value === null) return null;
  const user = (value as { user?: unknown }).user;
  if (typeof user !== "object" || user === null) return null;
  const { id, email, name, image } = user as Record<string, unknown>;
  if (typeof id !== "string" || id === "" || typeof email !== "string") return null;
  return {
    id,
    email,
    ...(typeof name === "string" ? { name } : {}),
    ...(typeof image === "string" ? { image } : {}),
  };
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The words for the service's refusal, chosen by its code.
function serviceMessage(text: string): string | null {
  const body = parseJson(text);
  if (typeof body !== "object" || body === null) return null;
  const { code, details } = body as { code?: unknown; details?: unknown };
  if (typeof code !== "string") return null;
  return refusalText(code, typeof details === "object" && details !== null ? (details as RefusalDetails) : {});
}

function sameUser(a: SessionUser | null, b: SessionUser | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export class AuthClient {
  private readonly base: string;
  private readonly transport: AuthTransport;
  private readonly storage: KeyValueStore;
  private state: LiveSession;
  /** The service has answered the first check (or it failed): the live answer is no longer the copy an earlier check left. */
  private confirmed = false;
  private readonly listeners = new Set<() => void>();
  /** Bumped by every local change, so that an answer started before it is not applied. */
  private generation = 0;

  constructor(authUrl: string, transport: AuthTransport, storage: KeyValueStore) {
    this.base = authUrl.replace(/\/+$/, "");
    this.transport = transport;
    this.storage = storage;
    // The user an earlier check saw is shown at once while the service is asked again: the
    // planner draws without waiting for that answer, and nothing of the user's comes before it
    // since the backend only answers with a token the service gives for the session's cookie.
    const stored = this.storedUser();
    this.state = stored ? { isPending: false, user: stored, error: null } : { isPending: true, user: null, error: null };
  }

  live(): LiveSession {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** A session answer with a user is cached from an earlier check. */
  hasStoredSession(): boolean {
    return this.storedUser() !== null;
  }

  private storedUser(): SessionUser | null {
    return readUser(parseJson(this.storage.getItem(SESSION_STORAGE_KEY) ?? ""));
  }

  /** Asks the service; rejects with its message on any failure. */
  async getSession(options: { fresh?: boolean } = {}): Promise<SessionUser | null> {
    const response = await this.transport.send({
      url: `${this.base}/api/auth/session${options.fresh ? "?fresh=1" : ""}`,
      method: "GET",
    });
    if (response.status < 200 || response.status >= 300) {
      throw new Error(serviceMessage(response.text) ?? `HTTP ${response.status}`);
    }
    const body = parseJson(response.text);
    if (body === undefined) throw new Error("the session answer is not JSON");
    return readUser(body);
  }

  /** Reads the session into the live answer. A failure of the first check is the error state; later ones are only logged. */
  async refetch(options: { fresh?: boolean } = {}): Promise<void> {
    const generation = this.generation;
    try {
      const user = await this.getSession(options);
      markStage("session-checked");
      if (generation === this.generation) this.apply(user);
    } catch (error) {
      if (generation !== this.generation) return;
      if (!this.confirmed) {
        this.confirmed = true;
        this.set({ isPending: false, user: null, error });
      } else console.warn("[auth] セッションの取り直しに失敗しました", error);
      throw error;
    }
  }

  /** Re-reads when the document becomes visible and when another document announces a change. */
  watchDocument(target: Window = window): () => void {
    const reread = () => void this.refetch().catch(() => {});
    const onVisibility = () => {
      if (target.document.visibilityState === "visible") reread();
    };
    const onStorage = (event: StorageEvent) => {
      if (event.key === NOTICE_STORAGE_KEY || event.key === null) reread();
    };
    target.document.addEventListener("visibilitychange", onVisibility);
    target.addEventListener("storage", onStorage);
    return () => {
      target.document.removeEventListener("visibilitychange", onVisibility);
      target.removeEventListener("storage", onStorage);
    };
  }

  /** A backend token within `timeoutMs`, or why there is none. */
  async requestToken(timeoutMs: number): Promise<TokenAnswer> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    try {
      const response = await this.transport.send({
        url: `${this.base}/api/auth/token`,
        method: "GET",
        signal: controller.signal,
      });
      if (response.status === 401 || response.status === 403) return { none: "unauthorized" };
      if (response.status < 200 || response.status >= 300) return { none: "unavailable" };
      const token = (parseJson(response.text) as { token?: unknown } | undefined)?.token;
      return typeof token === "string" && token !== "" ? { token } : { none: "unavailable" };
    } catch {
      return { none: "unavailable" };
    } finally {
      clearTimeout(timer);
    }
  }

  /** Exchanges a one-time token for a session of our own. */
  async verifyOneTimeToken(token: string): Promise<VerifyResult> {
    let response;
    try {
      response = await this.transport.send({
        url: `${this.base}/api/auth/one-time-token/verify`,
        method: "POST",
        json: JSON.stringify({ token }),
      });
    } catch (error) {
      return { ok: false, message: error instanceof Error && error.message ? error.message : null };
    }
    if (response.status < 200 || response.status >= 300) return { ok: false, message: serviceMessage(response.text) };
    const user = readUser(parseJson(response.text));
    if (!user) return { ok: false, message: null };
    this.generation++;
    this.apply(user);
    return { ok: true };
  }

  /** Forgets the session here at once, then tells the service; its failure reaches the caller. */
  async signOut(): Promise<void> {
    const request = this.transport.send({ url: `${this.base}/api/auth/sign-out`, method: "POST", json: "{}" });
    // The request above has read the cookies already; nothing of the session is kept from here on.
    this.transport.forgetCookies();
    this.generation++;
    this.apply(null);
    const response = await request;
    if (response.status < 200 || response.status >= 300) {
      throw new Error(serviceMessage(response.text) ?? `HTTP ${response.status}`);
    }
  }

  private apply(user: SessionUser | null): void {
    const changed = !sameUser(user, this.state.user);
    if (user) this.storage.setItem(SESSION_STORAGE_KEY, JSON.stringify({ user }));
    else this.storage.removeItem(SESSION_STORAGE_KEY);
    // Only a change after the first answer is news to the other documents: each asks the
    // service itself when it starts.
    if (changed && this.confirmed) this.storage.setItem(NOTICE_STORAGE_KEY, String(Date.now()));
    this.confirmed = true;
    if (changed || this.state.isPending || this.state.error !== null) this.set({ isPending: false, user, error: null });
  }

  private set(next: LiveSession): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}
