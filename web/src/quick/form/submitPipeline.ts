// What Enter does once a line can be added: wait for the backend's authentication (repairing the
// session once in between), then create the task. Every dependency comes in, so the waits and the
// messages run the same against fakes and against the real backend.

import type { CreateTaskArgs } from "../../domain/taskOperations";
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

export type SubmitOutcome = { ok: true } | { ok: false; message: string };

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

/** The text shown after "追加できません: ". */
export function failureMessage(failure: unknown): string {
  const message =
    failure instanceof Error
      ? failure.message
      : typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string"
        ? (failure as { message: string }).message
        : String(failure);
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
    return { ok: false, message: failureMessage(failure) };
  }
}
