// The toast list as plain data: replacement by id, timers decided by the caller.

import type { ReactNode } from "react";

export type ToastVariant = "info" | "success" | "warning" | "error";

export interface ToastInput {
  id?: string;
  variant?: ToastVariant;
  title?: string;
  message: ReactNode;
  /** null keeps the toast until it is dismissed. */
  durationMs?: number | null;
  action?: { label: string; onClick: () => void };
  dismissible?: boolean;
  icon?: ReactNode;
}

export interface Toast {
  id: string;
  variant: ToastVariant;
  title?: string;
  message: ReactNode;
  durationMs: number | null;
  action?: { label: string; onClick: () => void };
  dismissible: boolean;
  icon?: ReactNode;
  /** Counts the showings of this id, so that a replacement restarts its timer. */
  generation: number;
  leaving: boolean;
}

export const TOAST_DURATION_MS = 5000;
export const TOAST_EXIT_MS = 180;

export function makeToast(input: ToastInput, id: string, generation: number): Toast {
  const durationMs = input.durationMs === undefined ? TOAST_DURATION_MS : input.durationMs;
  return {
    id,
    variant: input.variant ?? "info",
    ...(input.title !== undefined ? { title: input.title } : {}),
    message: input.message,
    durationMs,
    ...(input.action ? { action: input.action } : {}),
    dismissible: input.dismissible ?? durationMs === null,
    ...(input.icon !== undefined ? { icon: input.icon } : {}),
    generation,
    leaving: false,
  };
}

/** The list with `toast` shown: in the place of one with its id, else at the end. */
export function showToast(list: readonly Toast[], toast: Toast): Toast[] {
  const at = list.findIndex((item) => item.id === toast.id);
  if (at < 0) return [...list, toast];
  const next = [...list];
  next[at] = toast;
  return next;
}
