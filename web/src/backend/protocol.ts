// The sync protocol's messages as the documents see them (docs/protocol.md).

import type { JsonValue } from "./json";
import { refusalText, type RefusalDetails } from "./refusalTexts";

export type { JsonValue };
export type Args = Record<string, JsonValue>;

export const PROTOCOL_VERSION = 1;
export const MAX_MESSAGE_BYTES = 1024 * 1024;

/** A refusal (docs/protocol.md): `code` and `details` choose the words; `message` is English, for the log. */
export interface ErrorBody {
  message: string;
  code?: string;
  details?: { [key: string]: JsonValue };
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
  | ({ type: "error" } & ErrorBody);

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

/**
 * A failed call, as callers see it: `message` is the Japanese text chosen by the refusal's
 * code, fit for any screen; the server's English sentence stays in `serverMessage`.
 */
export class BackendError extends Error {
  readonly code: string | undefined;
  readonly details: RefusalDetails;
  readonly serverMessage: string;
  readonly data: string | undefined;
  constructor(body: ErrorBody) {
    const details = body.details ?? {};
    super(refusalText(body.code, details));
    this.name = "BackendError";
    this.code = body.code;
    this.details = details;
    this.serverMessage = body.message;
    this.data = body.data;
  }
}
