// What Enter does once a line can be added: wait for the backend's authentication (repairing the
// session once in between), then create the task. Every dependency comes in, so the waits and the
// messages run the same against fakes and against the real backend.

import { UnansweredMutationError } from "../../backend/client";
import { BackendError } from "../../backend/protocol";
import type { CreateTaskArgs } from "../../domainReact/taskOperations";
import { CATEGORY_NAME_LIMIT, DURATION_LIMIT_MIN, TITLE_LIMIT } from "../../domain/textLimits";
import { isBlank } from "../../domain/trimText";
import type { QuickAddParse } from "../parse";

export const AUTH_WAIT_MS = 5000;
export const AUTH_POLL_MS = 100;
export const SIGN_IN_UNCONFIRMED = "ログインを確認できません。アプリ本体を開いてログイン状態を確認してください";

export interface SubmitDependencies {
  isAuthenticated(): boolean;
  refreshSession(): void;
  forceNewToken(): void;
  create(args: CreateTaskArgs): Promise<unknown>;
  sleep(ms: number): Promise<void>;
}

/** `queued`: the create went out unanswered and waits in the client for the next connection,
 * which applies it at most once; it settles with that late answer. */
export type SubmitOutcome = { ok: true } | { ok: false; message: string; queued?: Promise<unknown> };

/** The fields the backend is sent: nothing without a value, no length for an all-day task. */
export function createArgs(parse: QuickAddParse): CreateTaskArgs {
  const allDay = parse.start !== undefined && parse.allDay === true;
  return {
    title: parse.title,
    ...(parse.start !== undefined && { scheduledStart: parse.start }),
    ...(!allDay && parse.durationMin !== undefined && { durationMin: parse.durationMin }),
    ...(allDay && { allDay: true }),
    ...(parse.categoryName !== undefined && { categoryName: parse.categoryName }),
  };
}

const characters = (text: string) => Array.from(text).length;

/** Why the backend would refuse these fields, said before Enter sends them; null when it would not. */
export function createRefusal(args: CreateTaskArgs): string | null {
  if (args.durationMin !== undefined && (args.durationMin < 1 || args.durationMin > DURATION_LIMIT_MIN)) return "長さは1分から7日（10080分）までです";
  if (characters(args.title) > TITLE_LIMIT) return `タイトルは${TITLE_LIMIT}文字までです`;
  if (args.categoryName !== undefined && characters(args.categoryName) > CATEGORY_NAME_LIMIT) return `カテゴリ名は${CATEGORY_NAME_LIMIT}文字までです`;
  return null;
}

/** A line that can be added: a title with more than blanks, and nothing the backend would refuse. */
export function canCreate(parse: QuickAddParse): boolean {
  return !isBlank(parse.title) && createRefusal(createArgs(parse)) === null;
}

/** The text shown after "追加できません: ". */
export function failureMessage(failure: unknown): string {
  const message =
    failure instanceof Error
      ? failure.message
      : typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string"
        ? (failure as { message: string }).message
        : String(failure);
  if (failure instanceof BackendError) return failure.code === "not_authenticated" ? SIGN_IN_UNCONFIRMED : message;
  return message.includes("Not authenticated") ? SIGN_IN_UNCONFIRMED : message;
}

async function waitForAuthentication(deps: SubmitDependencies): Promise<boolean> {
  for (let waited = 0; ; waited += AUTH_POLL_MS) {
    if (deps.isAuthenticated()) return true;
    if (waited >= AUTH_WAIT_MS) return false;
    await deps.sleep(AUTH_POLL_MS);
  }
}

export async function submitQuickAdd(parse: QuickAddParse, deps: SubmitDependencies): Promise<SubmitOutcome> {
  if (!(await waitForAuthentication(deps))) {
    deps.refreshSession();
    deps.forceNewToken();
    if (!(await waitForAuthentication(deps))) return { ok: false, message: SIGN_IN_UNCONFIRMED };
  }
  try {
    await deps.create(createArgs(parse));
    return { ok: true };
  } catch (failure) {
    if (failure instanceof UnansweredMutationError) return { ok: false, message: failure.message, queued: failure.eventual };
    return { ok: false, message: failureMessage(failure) };
  }
}
