// The documents' backend client: one WebSocket to /api/sync per document, carrying live
// queries, mutations (optionally optimistic) and actions, authenticated with tokens from a
// fetcher, and rebuilt by itself after every lost connection.

import { markStage } from "../shell/drawnMark";
import { applyDiff } from "./diff";
import { OptimisticLayers, type OptimisticUpdate } from "./optimistic";
import {
  BackendError,
  MAX_MESSAGE_BYTES,
  PROTOCOL_VERSION,
  parseServerMessage,
  type Args,
  type ClientMessage,
  type JsonValue,
  type ListDiff,
  type QueryUpdate,
  type ServerMessage,
} from "./protocol";
import { CLIENT_CODES, refusalText } from "./refusalTexts";
import { queryKey, sameValue } from "./values";

// The client's own refusals, coded like the server's.
const CONNECTION_LOST_BODY = {
  message: "Connection lost before the server answered",
  code: CLIENT_CODES.connectionLost,
} as const;
const CALL_NOT_SENT_BODY = { message: "Not sent: no connection to the server", code: CLIENT_CODES.callNotSent } as const;
const CALL_UNANSWERED_BODY = { message: "No answer from the server in time", code: CLIENT_CODES.callUnanswered } as const;
export const CONNECTION_LOST = refusalText(CLIENT_CODES.connectionLost);

/** How long a call may wait to be sent, and a mutation to be answered, before it fails. */
export const CALL_TIMEOUT_MS = 10_000;
export const CALL_NOT_SENT = refusalText(CLIENT_CODES.callNotSent);
export const CALL_UNANSWERED = refusalText(CLIENT_CODES.callUnanswered);

/**
 * A mutation that was sent but not answered in time. It stays with its key for the next
 * connection, which applies it at most once; `eventual` settles with that answer.
 */
export class UnansweredMutationError extends BackendError {
  constructor(readonly eventual: Promise<JsonValue>) {
    super(CALL_UNANSWERED_BODY);
    this.name = "UnansweredMutationError";
    // Nobody may be waiting for the late answer: its failure is no unhandled rejection.
    eventual.catch(() => undefined);
  }
}

/** Asked for a backend token; `forceRefreshToken` after the server refused the last one. */
export type TokenFetcher = (options: { forceRefreshToken: boolean }) => Promise<string | null | undefined>;

export interface AuthState {
  /** A token is being fetched or checked. */
  isLoading: boolean;
  /** The server accepted a token. */
  isAuthenticated: boolean;
}

interface SocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}
export type SocketFactory = (url: string) => SocketLike;

export interface BackendClientOptions {
  /** Opens the socket; the platform's WebSocket by default. */
  socket?: SocketFactory;
  clientVersion?: string;
  /** IANA zone reported at connect; the platform's own by default. */
  timeZone?: string;
  /** Wait before reconnection attempt `attempt` (0 for the first after a loss). */
  reconnectDelayMs?: (attempt: number) => number;
  /** Names this client to the server for its whole life; a fresh random one by default. */
  clientId?: string;
  /** CALL_TIMEOUT_MS by default. */
  callTimeoutMs?: number;
}

/** 250 ms, doubling up to 10 s, with a little jitter so that documents do not retry in step. */
export function reconnectDelayMs(attempt: number, random: () => number = Math.random): number {
  const base = Math.min(10_000, 250 * 2 ** Math.min(attempt, 6));
  return Math.round(base * (0.8 + 0.4 * random()));
}

interface Query {
  queryId: number;
  name: string;
  args: Args;
  listeners: Set<() => void>;
}

interface Call {
  kind: "mutation" | "action";
  requestId: number;
  name: string;
  args: Args;
  text: string;
  sent: boolean;
  /** Went out on some socket: the server may have applied it, so it is never given up silently. */
  everSent: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
  resolve: (value: JsonValue) => void;
  reject: (error: Error) => void;
}

const OPEN = 1;

function systemTimeZone(): string | undefined {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    return undefined;
  }
}

/**
 * 128 random bits in hex. With the request ids, which never repeat within one client, it keys
 * each mutation for good, so a new client must never reuse an old one's id.
 */
export function newClientId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

function byteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

export class BackendClient {
  private readonly url: string;
  private readonly openSocket: SocketFactory;
  private readonly clientVersion: string;
  private readonly timeZone: string | undefined;
  private readonly clientId: string;
  private readonly delay: (attempt: number) => number;
  private readonly callTimeoutMs: number;

  private socket: SocketLike | null = null;
  /** The socket has said `connected` and the session (token, subscriptions) has been sent. */
  private ready = false;
  private attempts = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  private closed = false;

  private nextQueryId = 1;
  private nextRequestId = 1;
  private readonly queries = new Map<string, Query>();
  private readonly byQueryId = new Map<number, string>();
  private readonly serverResults = new Map<string, JsonValue>();
  private views = new Map<string, JsonValue>();
  private readonly layers = new OptimisticLayers();
  private latestVersion = 0;
  private readonly calls = new Map<number, Call>();

  private fetcher: TokenFetcher | null = null;
  private authRound = 0;
  private auth: AuthState = { isLoading: false, isAuthenticated: false };
  private readonly authListeners = new Set<() => void>();
  /** The token sent on this socket was refused once and a fresh one has been asked for. */
  private refetchedAfterRefusal = false;
  /** For each `authenticate` awaiting its answer: whether it carried a token. */
  private readonly authAnswersDue: boolean[] = [];

  constructor(url: string, options: BackendClientOptions = {}) {
    this.url = url;
    this.openSocket = options.socket ?? ((address) => new WebSocket(address) as unknown as SocketLike);
    this.clientVersion = options.clientVersion ?? "web";
    this.timeZone = options.timeZone ?? systemTimeZone();
    this.clientId = options.clientId ?? newClientId();
    this.delay = options.reconnectDelayMs ?? ((attempt) => reconnectDelayMs(attempt));
    this.callTimeoutMs = options.callTimeoutMs ?? CALL_TIMEOUT_MS;
  }

  // ---- live queries

  /** Keeps the query live while `listener` is registered; equal arguments share one subscription. */
  watch(name: string, args: Args, listener: () => void): () => void {
    const key = queryKey(name, args);
    let query = this.queries.get(key);
    if (!query) {
      query = { queryId: this.nextQueryId++, name, args: structuredClone(args), listeners: new Set() };
      this.queries.set(key, query);
      this.byQueryId.set(query.queryId, key);
      if (this.ready) this.send({ type: "subscribe", queryId: query.queryId, function: name, args: query.args });
      this.ensureConnection();
    }
    const live = query;
    live.listeners.add(listener);
    return () => {
      live.listeners.delete(listener);
      if (live.listeners.size > 0 || this.queries.get(key) !== live) return;
      this.queries.delete(key);
      this.byQueryId.delete(live.queryId);
      this.serverResults.delete(key);
      this.views.delete(key);
      if (this.ready) this.send({ type: "unsubscribe", queryId: live.queryId });
    };
  }

  /** The query's current answer (optimistic updates included), or undefined while there is none. */
  current(name: string, args: Args): JsonValue | undefined {
    return this.views.get(queryKey(name, args));
  }

  // ---- calls

  mutation(name: string, args: Args, optimisticUpdate?: OptimisticUpdate): Promise<JsonValue> {
    return this.call("mutation", name, args, optimisticUpdate);
  }

  action(name: string, args: Args): Promise<JsonValue> {
    return this.call("action", name, args);
  }

  private call(kind: Call["kind"], name: string, args: Args, optimisticUpdate?: OptimisticUpdate): Promise<JsonValue> {
    const requestId = this.nextRequestId++;
    const text = JSON.stringify({ type: kind, requestId, function: name, args } satisfies ClientMessage);
    if (byteLength(text) > MAX_MESSAGE_BYTES) {
      return Promise.reject(
        new BackendError({
          message: `Message too large: the limit is ${MAX_MESSAGE_BYTES} bytes`,
          code: "message_too_large",
          details: { limit: MAX_MESSAGE_BYTES },
        }),
      );
    }
    return new Promise<JsonValue>((resolve, reject) => {
      const timer = setTimeout(() => this.expire(requestId), this.callTimeoutMs);
      this.calls.set(requestId, { kind, requestId, name, args, text, sent: false, everSent: false, timer, resolve, reject });
      if (optimisticUpdate) {
        const frozen = structuredClone(args);
        this.layers.add(requestId, (store) => optimisticUpdate(store, frozen));
        this.recompute();
      }
      if (this.ready) this.sendCall(requestId);
      this.ensureConnection();
    });
  }

  private sendCall(requestId: number): void {
    const call = this.calls.get(requestId);
    if (!call || call.sent || !this.socket) return;
    call.sent = true;
    call.everSent = true;
    this.socket.send(call.text);
  }

  /**
   * The bound has passed. A call never sent leaves the queue for good and fails; a mutation that
   * went out fails too but keeps its place (and key) for the next connection, its late answer
   * going to the error's `eventual`. An action on its way is left to run: actions may be slow.
   */
  private expire(requestId: number): void {
    const call = this.calls.get(requestId);
    if (!call) return;
    call.timer = undefined;
    if (!call.everSent) {
      this.fail(requestId, new BackendError(CALL_NOT_SENT_BODY));
      return;
    }
    if (call.kind !== "mutation") return;
    const reject = call.reject;
    if (this.layers.remove(requestId)) this.recompute();
    const eventual = new Promise<JsonValue>((resolve, rejectLater) => {
      call.resolve = resolve;
      call.reject = rejectLater;
    });
    reject(new UnansweredMutationError(eventual));
  }

  // ---- authentication

  authState(): AuthState {
    return this.auth;
  }

  onAuthChange(listener: () => void): () => void {
    this.authListeners.add(listener);
    return () => this.authListeners.delete(listener);
  }

  /** Authenticates with tokens from `fetcher`, asked now and again after every reconnection. */
  setAuth(fetcher: TokenFetcher): void {
    this.fetcher = fetcher;
    this.refetchedAfterRefusal = false;
    this.setAuthState({ isLoading: true, isAuthenticated: this.auth.isAuthenticated });
    if (this.ready) void this.authenticate(false);
    this.ensureConnection();
  }

  /** The session ended: the connection carries no token from now on. */
  clearAuth(): void {
    this.fetcher = null;
    this.authRound++;
    this.setAuthState({ isLoading: false, isAuthenticated: false });
    if (this.ready) this.sendAuthenticate(undefined);
  }

  /** Ends the connection for good; pending calls fail. */
  close(): void {
    this.closed = true;
    clearTimeout(this.reconnectTimer);
    const socket = this.socket;
    this.dropSocket();
    socket?.close();
    for (const call of [...this.calls.values()]) this.fail(call.requestId, new BackendError(CONNECTION_LOST_BODY));
  }

  // ---- connection

  /**
   * The socket is opened only when there is something to carry (a token, a live query, a
   * call): the server closes a socket that neither signs in nor subscribes within a short
   * time, and a signed-out document with nothing to ask (the quick panel) would otherwise
   * reconnect over and over.
   */
  private wantsConnection(): boolean {
    return this.fetcher !== null || this.queries.size > 0 || this.calls.size > 0;
  }

  private ensureConnection(): void {
    if (this.closed || this.socket || this.reconnectTimer !== undefined) return;
    this.connect();
  }

  private connect(): void {
    this.reconnectTimer = undefined;
    if (this.closed) return;
    let socket: SocketLike;
    try {
      socket = this.openSocket(this.url);
    } catch (error) {
      console.warn(`[backend] cannot open ${this.url}`, error);
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      const hello: ClientMessage = { type: "connect", clientVersion: this.clientVersion, clientId: this.clientId };
      if (this.timeZone) hello.timeZone = this.timeZone;
      socket.send(JSON.stringify(hello));
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket || typeof event.data !== "string") return;
      const message = parseServerMessage(event.data);
      if (message) this.receive(message);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.dropSocket();
      this.scheduleReconnect();
    };
    socket.onerror = () => {
      // onclose follows and reconnects.
    };
  }

  private dropSocket(): void {
    const socket = this.socket;
    if (socket) socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
    this.socket = null;
    this.ready = false;
    this.authRound++;
    this.authAnswersDue.length = 0;
    // A mutation already on its way goes again on the next connection with the same request
    // id: the server answers one that committed with its first result instead of running it
    // twice. An action has no such key, so one on its way may or may not have run: say so.
    // Calls not yet sent wait for the next connection.
    for (const call of [...this.calls.values()]) {
      if (!call.sent) continue;
      if (call.kind === "mutation") call.sent = false;
      else this.fail(call.requestId, new BackendError(CONNECTION_LOST_BODY));
    }
  }

  private scheduleReconnect(): void {
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = undefined;
    if (this.closed || !this.wantsConnection()) return;
    this.reconnectTimer = setTimeout(() => this.connect(), this.delay(this.attempts++));
  }

  /** After `connected`: the token first, then the subscriptions and the waiting calls. */
  private async startSession(): Promise<void> {
    const socket = this.socket;
    this.refetchedAfterRefusal = false;
    // A fetcher replaced while its token was coming is asked again; one removed means no token.
    while (this.socket === socket && this.fetcher && !(await this.authenticate(false))) {
      // overtaken: try again with the current fetcher
    }
    if (this.socket !== socket) return;
    this.ready = true;
    for (const query of this.queries.values()) {
      this.send({ type: "subscribe", queryId: query.queryId, function: query.name, args: query.args });
    }
    for (const requestId of [...this.calls.keys()]) this.sendCall(requestId);
  }

  /** Fetches a token and sends it; false when this round was overtaken or the socket went. */
  private async authenticate(forceRefreshToken: boolean): Promise<boolean> {
    const fetcher = this.fetcher;
    const socket = this.socket;
    const round = ++this.authRound;
    if (!fetcher || !socket) return false;
    this.setAuthState({ isLoading: true, isAuthenticated: this.auth.isAuthenticated });
    let token: string | null | undefined = null;
    try {
      token = await fetcher({ forceRefreshToken });
    } catch (error) {
      console.warn("[backend] the token fetcher failed", error);
    }
    if (round !== this.authRound || this.socket !== socket || this.fetcher !== fetcher) return false;
    this.sendAuthenticate(token ?? undefined);
    if (token) markStage("token-sent");
    if (!token) this.setAuthState({ isLoading: false, isAuthenticated: false });
    return true;
  }

  private sendAuthenticate(token: string | undefined): void {
    if (this.socket?.readyState !== OPEN) return;
    this.authAnswersDue.push(token !== undefined);
    this.send(token === undefined ? { type: "authenticate" } : { type: "authenticate", token });
  }

  private send(message: ClientMessage): void {
    if (this.socket?.readyState === OPEN) this.socket.send(JSON.stringify(message));
  }

  private receive(message: ServerMessage): void {
    switch (message.type) {
      case "connected":
        if (message.protocolVersion !== PROTOCOL_VERSION) {
          console.error(`[backend] the server speaks protocol ${message.protocolVersion}, not ${PROTOCOL_VERSION}`);
          return;
        }
        this.attempts = 0;
        markStage("sync-connected");
        void this.startSession();
        return;
      case "auth":
        this.receiveAuth(message.authenticated, message.message);
        return;
      case "transition":
        this.receiveTransition(message.version, message.queries);
        return;
      case "mutationResult":
      case "actionResult":
        if (message.ok) this.succeed(message.requestId, message.value, message.type === "mutationResult" ? message.version : null);
        else this.fail(message.requestId, new BackendError(message.error));
        return;
      case "error":
        console.warn(`[backend] the server refused a message: ${message.message}`);
        return;
    }
  }

  private receiveAuth(authenticated: boolean, reason: string | undefined): void {
    // Answers come in the order of the requests; the server may also withdraw an
    // authentication on its own (the account was deleted), with nothing due.
    const answeredDrop = this.authAnswersDue.shift() === false;
    if (this.authAnswersDue.length > 0) return;  // a later answer decides
    if (authenticated) {
      this.refetchedAfterRefusal = false;
      this.setAuthState({ isLoading: false, isAuthenticated: true });
      return;
    }
    if (!answeredDrop && this.fetcher && !this.refetchedAfterRefusal) {
      // The token may have expired in between: one fresh token before giving up.
      this.refetchedAfterRefusal = true;
      void this.authenticate(true);
      return;
    }
    if (reason) console.warn(`[backend] ${reason}`);
    this.setAuthState({ isLoading: false, isAuthenticated: false });
  }

  private receiveTransition(version: number, updates: QueryUpdate[]): void {
    if (updates.length > 0) markStage("first-results");
    for (const update of updates) {
      const key = this.byQueryId.get(update.queryId);
      if (key === undefined) continue;  // unsubscribed meanwhile
      if ("value" in update) {
        this.serverResults.set(key, update.value);
      } else if ("diff" in update) {
        const next = this.appliedDiff(key, update.diff);
        if (next) this.serverResults.set(key, next);
        else this.resubscribe(key);
      } else {
        this.serverResults.delete(key);
        console.error(`[backend] ${key}: ${update.error.message}`);
      }
    }
    this.latestVersion = version;
    this.layers.transitionArrived(version);
    this.recompute();
  }

  /** The held list with the difference applied, or null (logged) when it cannot be applied. */
  private appliedDiff(key: string, diff: ListDiff): JsonValue[] | null {
    const held = this.serverResults.get(key);
    if (!Array.isArray(held)) {
      console.error(`[backend] a difference for ${key} without a list to apply it to; subscribing again`);
      return null;
    }
    try {
      return applyDiff(held, diff);
    } catch (error) {
      console.error(`[backend] a difference for ${key} cannot be applied; subscribing again`, error);
      return null;
    }
  }

  /** A fresh subscription under a new id, whose first answer is a whole value; the held answer
   * stays until it comes, and anything still arriving for the old id is ignored. */
  private resubscribe(key: string): void {
    const query = this.queries.get(key);
    if (!query) return;
    this.byQueryId.delete(query.queryId);
    this.send({ type: "unsubscribe", queryId: query.queryId });
    query.queryId = this.nextQueryId++;
    this.byQueryId.set(query.queryId, key);
    this.send({ type: "subscribe", queryId: query.queryId, function: query.name, args: query.args });
  }

  private succeed(requestId: number, value: JsonValue, version: number | null): void {
    const call = this.calls.get(requestId);
    if (!call) return;
    clearTimeout(call.timer);
    this.calls.delete(requestId);
    if (version !== null && this.layers.committed(requestId, version, this.latestVersion)) this.recompute();
    call.resolve(value);
  }

  private fail(requestId: number, error: Error): void {
    const call = this.calls.get(requestId);
    if (!call) return;
    clearTimeout(call.timer);
    this.calls.delete(requestId);
    if (this.layers.remove(requestId)) this.recompute();
    call.reject(error);
  }

  /** New views from the server's results and the optimistic layers; tells the listeners whose answer changed. */
  private recompute(): void {
    const before = this.views;
    this.views = this.layers.apply(this.serverResults);
    for (const [key, query] of this.queries) {
      const old = before.get(key);
      const next = this.views.get(key);
      if (old === next) continue;
      // An equal answer keeps its old object, so that nothing redraws for nothing.
      if (old !== undefined && next !== undefined && sameValue(old, next)) {
        this.views.set(key, old);
        continue;
      }
      for (const listener of [...query.listeners]) listener();
    }
  }

  private setAuthState(next: AuthState): void {
    if (next.isLoading === this.auth.isLoading && next.isAuthenticated === this.auth.isAuthenticated) return;
    this.auth = next;
    for (const listener of [...this.authListeners]) listener();
  }
}
