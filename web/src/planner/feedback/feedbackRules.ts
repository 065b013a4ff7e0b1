// The feedback form's rules: kinds, the body's validation and remaining count, the arguments of
// feedback.send and the text of a failure.

import { BackendError } from "../../backend/protocol";
import { isBlank } from "../../domain/trimText";

export type FeedbackKind = "bug" | "request" | "other";

export const FEEDBACK_KINDS: readonly { value: FeedbackKind; label: string }[] = [
  { value: "bug", label: "不具合" },
  { value: "request", label: "要望" },
  { value: "other", label: "その他" },
];
export const INITIAL_FEEDBACK_KIND: FeedbackKind = "request";

export const FEEDBACK_BODY_LIMIT = 2000;
export const FEEDBACK_EMPTY = "本文を入力してください";
export const FEEDBACK_TOO_LONG = `本文は${FEEDBACK_BODY_LIMIT}文字以内で入力してください`;
export const FEEDBACK_SEND_FAILED = "送信できませんでした。時間をおいてもう一度お試しください";

/** Counted as the text field counts it (UTF-16 units). */
export function remainingCharacters(body: string): number {
  return FEEDBACK_BODY_LIMIT - body.length;
}

/** The reason the body cannot be sent, or null when it can. */
export function feedbackBodyError(body: string): string | null {
  if (isBlank(body)) return FEEDBACK_EMPTY;
  if (body.length > FEEDBACK_BODY_LIMIT) return FEEDBACK_TOO_LONG;
  return null;
}

/** The error shown under the text area: only the over-limit one (an empty body just cannot be sent). */
export function visibleBodyError(body: string): string | null {
  const error = feedbackBodyError(body);
  return error === FEEDBACK_TOO_LONG ? error : null;
}

export type FeedbackOs = "macOS" | "Windows";

export function osFromUserAgent(userAgent: string): FeedbackOs | undefined {
  if (/Macintosh|Mac OS X/i.test(userAgent)) return "macOS";
  if (/Windows/.test(userAgent)) return "Windows";
  return undefined;
}

export interface FeedbackInput {
  kind: FeedbackKind;
  body: string;
  includeContact: boolean;
  appVersion: string;
  userAgent: string;
}

export function feedbackArgs(input: FeedbackInput): Record<string, string | boolean> {
  const os = osFromUserAgent(input.userAgent);
  return {
    kind: input.kind,
    body: input.body,
    includeContact: input.includeContact,
    platform: "desktop",
    appVersion: input.appVersion,
    appVariant: "production",
    ...(os ? { os } : {}),
  };
}

/** What the user can mend (the body), in words chosen by the refusal's code; else the general failure. */
export function sendFailureText(reason: unknown): string {
  if (reason instanceof BackendError && reason.code === "invalid_argument") return reason.message;
  return FEEDBACK_SEND_FAILED;
}
