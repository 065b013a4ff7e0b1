// The open modal dialogs, topmost last: the keyboard shortcuts stay quiet while any is open, and
// the toasts are drawn inside the topmost so that they stay above its backdrop.

import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";

export class DialogStack {
  private dialogs: HTMLElement[] = [];
  private readonly listeners = new Set<() => void>();

  push(element: HTMLElement): () => void {
    this.dialogs = [...this.dialogs, element];
    this.changed();
    return () => {
      this.dialogs = this.dialogs.filter((dialog) => dialog !== element);
      this.changed();
    };
  }

  topmost(): HTMLElement | null {
    return this.dialogs[this.dialogs.length - 1] ?? null;
  }

  isEmpty(): boolean {
    return this.dialogs.length === 0;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

const DialogStackContext = createContext<DialogStack | null>(null);

export function DialogStackProvider({ stack, children }: { stack: DialogStack; children?: ReactNode }) {
  return <DialogStackContext.Provider value={stack}>{children}</DialogStackContext.Provider>;
}

export function useDialogStack(): DialogStack {
  const stack = useContext(DialogStackContext);
  if (!stack) throw new Error("useDialogStack needs a DialogStackProvider above it");
  return stack;
}

export function useTopmostDialog(): HTMLElement | null {
  const stack = useDialogStack();
  return useSyncExternalStore(
    (onChange) => stack.subscribe(onChange),
    () => stack.topmost(),
  );
}
