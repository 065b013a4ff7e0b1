// The sync protocol's messages as the documents see them (docs/protocol.md).

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type Args = Record<string, JsonValue>;

export const PROTOCOL_VERSION = 1;
export const MAX_MESSAGE_BYTES = 1024 * 1024;

export interface ErrorBody {
  message: string;
  data?: string;
}

export interface ListDiff {
  removed: string[];
  changed: Array<{ _id: string } & Record<string, JsonValue>>;
  added: Array<{ index: number; value: JsonValue }>;
}

export type QueryUpdate =
  | { queryId: number; value: JsonValue }
  | { queryId: number; diff: ListDiff }
  | { queryId: number; error: ErrorBody };

export type ServerMessage =
  | { type: "connected"; protocolVersion: number }
  | { type: "auth"; authenticated: boolean; message?: string }
  | { type: "transition"; version: number; queries: QueryUpdate[] }
  | { type: "mutationResult"; requestId: number; ok: true; value: JsonValue; version: number }
  | { type: "mutationResult"; requestId: number; ok: false; error: ErrorBody }
  | { type: "actionResult"; requestId: number; ok: true; value: JsonValue }
  | { type: "actionResult"; requestId: number; ok: false; error: ErrorBody }
  | { type: "error"; message: string };

export type ClientMessage =
  | { type: "connect"; clientVersion: string; timeZone?: string; clientId?: string }
  | { type: "authenticate"; token?: string }
  | { type: "subscribe"; queryId: number; function: string; args: Args }
  | { type: "unsubscribe"; queryId: number }
  | { type: "mutation" | "action"; requestId: number; function: string; args: Args };

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The server's message, or null for anything this client does not understand. */
export function parseServerMessage(text: string): ServerMessage | null {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(message) || typeof message.type !== "string") return null;
  return message as unknown as ServerMessage;
}

/** A failed call, as callers see it: the server's message shown unchanged, with its optional data. */
export class BackendError extends Error {
  readonly data: string | undefined;
  constructor(message: string, data?: string) {
    super(message);
    this.name = "BackendError";
    this.data = data;
  }
}
