// Typed access to the native bridge that the shell injects as window.__MORADUNE_SHELL__.
// Outside the shell there is no bridge; callers then take their fallback answers.

export type Unlisten = () => void;

export interface ShellBridge {
  /** Runs a native command; rejects with the shell's error string. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Runs one of the shell's own operations ("opener.openUrl", "window.label", ...) under the permission set. */
  op(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a native event; the returned function ends the subscription. */
  listen(event: string, callback: (payload: unknown) => void): Unlisten;
  emit(event: string, payload?: unknown): void;
}

declare global {
  interface Window {
    __MORADUNE_SHELL__?: unknown;
  }
}

function isShellBridge(value: unknown): value is ShellBridge {
  if (typeof value !== "object" || value === null) return false;
  const candidate = value as Record<string, unknown>;
  return (
    typeof candidate.invoke === "function" &&
    typeof candidate.op === "function" &&
    typeof candidate.listen === "function" &&
    typeof candidate.emit === "function"
  );
}

/** The bridge, or null when the document runs outside the shell (or the object is not a bridge). */
export function shellBridge(host: { __MORADUNE_SHELL__?: unknown } = window): ShellBridge | null {
  const value = host.__MORADUNE_SHELL__;
  return isShellBridge(value) ? value : null;
}

export function isInShell(): boolean {
  return shellBridge() !== null;
}
