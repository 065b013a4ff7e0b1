import type { LiveSession } from "./authClient";

export type SessionStatus = "loading" | "error" | "signed-in" | "signed-out";

export interface SessionState {
  status: SessionStatus;
  email: string | null;
  imageUrl: string | null;
  error: string | null;
}

/** The text shown for a failure: its non-empty `message`, else its text form. */
export function failureText(failure: unknown): string {
  if (typeof failure === "object" && failure !== null) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return String(failure);
}

export function sessionState(live: LiveSession): SessionState {
  if (live.isPending) return { status: "loading", email: null, imageUrl: null, error: null };
  if (live.error !== null && live.error !== undefined) {
    return { status: "error", email: null, imageUrl: null, error: failureText(live.error) };
  }
  if (live.user) return { status: "signed-in", email: live.user.email, imageUrl: live.user.image ?? null, error: null };
  return { status: "signed-out", email: null, imageUrl: null, error: null };
}

/** Wait before repair attempt `attempt`; the last step repeats. */
export const REPAIR_DELAYS_MS = [0, 2000, 5000, 15000, 60000] as const;
export const STUCK_AFTER_MS = 3000;

export function repairDelayMs(attempt: number): number {
  return REPAIR_DELAYS_MS[Math.min(Math.max(0, attempt), REPAIR_DELAYS_MS.length - 1)]!;
}
