// Wrappers of the native commands. Each answers its fallback outside the shell, and most of
// them also when the command fails, so that a document in a plain browser works without one.

import { shellBridge, type ShellBridge, type Unlisten } from "./bridge";

// The shell's default (its kDefaultShortcut): no stock desktop or input method binds it.
export const DEFAULT_SHORTCUT = "Ctrl+Alt+Space";
export const SHORTCUT_CHANGE_NEEDS_SHELL = "ショートカット変更はアプリ起動時のみ可能です";

/** The shell rejects with its error string; callers show an Error's message unchanged. */
export function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === "string") return new Error(reason);
  if (typeof reason === "object" && reason !== null && typeof (reason as { message?: unknown }).message === "string") {
    return new Error((reason as { message: string }).message);
  }
  return new Error(String(reason));
}

/** Runs the command, or answers `fallback` outside the shell and when the command fails. */
async function withFallback<T>(
  bridge: ShellBridge | null,
  command: string,
  fallback: { outside: T; failed: T },
  read: (answer: unknown) => T,
): Promise<T> {
  if (!bridge) return fallback.outside;
  try {
    return read(await bridge.invoke(command, {}));
  } catch {
    return fallback.failed;
  }
}

async function mustSucceed(bridge: ShellBridge | null, command: string, args: Record<string, unknown> = {}): Promise<void> {
  if (!bridge) throw new Error(`${command}: the native shell is not available`);
  try {
    await bridge.invoke(command, args);
  } catch (reason) {
    throw asError(reason);
  }
}

const ignoreAnswer = () => undefined;

/** A combination the running desktop or input method binds by default, as the shell's table has it. */
export interface ReservedShortcut {
  combination: string;
  desktop: string;
  owner: string;
  action: string;
}

/** The shortcut as the desktop's portal (GlobalShortcuts) bound it. */
export interface PortalShortcut {
  bound: boolean;
  /** As the portal describes it; empty when the user gave it no keys. */
  trigger: string;
  /** Why there is no binding, in Japanese; empty otherwise. */
  problem: string;
  version: number;
}

/** A Wayland session: the desktop, not the program, hears the keys and runs the quick-entry command. */
export interface WaylandBinding {
  desktop: "gnome" | "kde" | "other";
  /** The command line to bind, quoted for a shell. */
  command: string;
  /** Whether the program can write the binding into the desktop's settings itself (GNOME). */
  canWrite: boolean;
  portal: PortalShortcut | null;
}

function readPortal(value: unknown): PortalShortcut | null {
  if (typeof value !== "object" || value === null) return null;
  const { bound, trigger, problem, version } = value as Record<string, unknown>;
  return {
    bound: bound === true,
    trigger: typeof trigger === "string" ? trigger : "",
    problem: typeof problem === "string" ? problem : "",
    version: typeof version === "number" ? version : 0,
  };
}

export interface ShortcutStatus {
  /** Why the current shortcut does not work (another program holds it), or null. */
  taken: string | null;
  reserved: ReservedShortcut[];
  /** Set only in a Wayland session. */
  wayland?: WaylandBinding | null;
}

const NO_STATUS: ShortcutStatus = Object.freeze({ taken: null, reserved: [] });

function readWayland(value: unknown): WaylandBinding | null {
  if (typeof value !== "object" || value === null) return null;
  const { desktop, command, canWrite, portal } = value as Record<string, unknown>;
  if (typeof command !== "string" || command === "") return null;
  const known = desktop === "gnome" || desktop === "kde" ? desktop : "other";
  return { desktop: known, command, canWrite: canWrite === true && known === "gnome", portal: readPortal(portal) };
}

function readReserved(value: unknown): ReservedShortcut[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((row: unknown) => {
    if (typeof row !== "object" || row === null) return [];
    const { combination, desktop, owner, action } = row as Record<string, unknown>;
    if (typeof combination !== "string" || typeof desktop !== "string" || typeof owner !== "string") return [];
    return [{ combination, desktop, owner, action: typeof action === "string" ? action : "" }];
  });
}

function readStatus(answer: unknown): ShortcutStatus {
  if (typeof answer !== "object" || answer === null) return NO_STATUS;
  const { taken, reserved, wayland } = answer as Record<string, unknown>;
  const status: ShortcutStatus = { taken: typeof taken === "string" && taken !== "" ? taken : null, reserved: readReserved(reserved) };
  const binding = readWayland(wayland);
  return binding ? { ...status, wayland: binding } : status;
}

export interface NativeCommands {
  readShortcut(): Promise<string>;
  /** Whether the current shortcut works, and what the desktop and input method keep for themselves. */
  shortcutStatus(): Promise<ShortcutStatus>;
  setShortcut(accelerator: string): Promise<void>;
  /** Writes the desktop's own binding of the quick-entry command on the saved shortcut (GNOME); answers that shortcut. */
  writeDesktopBinding(): Promise<string>;
  /** Opens the portal's dialog for the shortcut again. */
  configurePortalShortcut(): Promise<void>;
  /** Calls back whenever the portal's binding changed; answers the stop. */
  listenForPortalChange(onChange: () => void): Unlisten;
  suspendShortcut(): Promise<void>;
  resumeShortcut(): Promise<void>;
  nativeCaptureAvailable(): Promise<boolean>;
  accessibilityTrusted(): Promise<boolean>;
  requestAccessibility(): Promise<boolean>;
  beginShortcutRecord(): Promise<void>;
  cancelShortcutRecord(): Promise<void>;
  /** Calls `onRecorded` with each recorded shortcut and `onCancelled` on Escape; answers one stop for both. */
  listenForRecording(onRecorded: (shortcut: string) => void, onCancelled: () => void): Unlisten;
  /** Tells the native side whether a user is signed in; fails when the command fails. */
  setAuthState(authenticated: boolean): Promise<void>;
}

export function nativeCommands(bridge: ShellBridge | null): NativeCommands {
  return {
    readShortcut: () =>
      withFallback(bridge, "get_global_shortcut", { outside: DEFAULT_SHORTCUT, failed: DEFAULT_SHORTCUT }, (answer) =>
        typeof answer === "string" && answer !== "" ? answer : DEFAULT_SHORTCUT,
      ),
    shortcutStatus: () => withFallback(bridge, "global_shortcut_status", { outside: NO_STATUS, failed: NO_STATUS }, readStatus),
    async setShortcut(accelerator) {
      if (!bridge) throw new Error(SHORTCUT_CHANGE_NEEDS_SHELL);
      await mustSucceed(bridge, "set_global_shortcut", { accelerator });
    },
    async writeDesktopBinding() {
      if (!bridge) throw new Error(SHORTCUT_CHANGE_NEEDS_SHELL);
      try {
        const answer = await bridge.invoke("write_desktop_binding", {});
        return typeof answer === "string" ? answer : "";
      } catch (reason) {
        throw asError(reason);
      }
    },
    configurePortalShortcut: () => mustSucceed(bridge, "configure_portal_shortcut"),
    listenForPortalChange(onChange) {
      return bridge ? bridge.listen("portal-shortcut-changed", () => onChange()) : () => {};
    },
    suspendShortcut: () => withFallback(bridge, "suspend_global_shortcut", { outside: undefined, failed: undefined }, ignoreAnswer),
    resumeShortcut: () => withFallback(bridge, "resume_global_shortcut", { outside: undefined, failed: undefined }, ignoreAnswer),
    nativeCaptureAvailable: () =>
      withFallback(bridge, "hotkey_capture_available", { outside: false, failed: false }, (answer) => answer === true),
    accessibilityTrusted: () =>
      withFallback(bridge, "accessibility_trusted", { outside: true, failed: true }, (answer) => answer === true),
    requestAccessibility: () =>
      withFallback(bridge, "request_accessibility", { outside: true, failed: false }, (answer) => answer === true),
    beginShortcutRecord: () => mustSucceed(bridge, "begin_shortcut_record"),
    cancelShortcutRecord: () => withFallback(bridge, "cancel_shortcut_record", { outside: undefined, failed: undefined }, ignoreAnswer),
    listenForRecording(onRecorded, onCancelled) {
      if (!bridge) return () => {};
      const stopRecorded = bridge.listen("shortcut-recorded", (payload) => {
        if (typeof payload === "string") onRecorded(payload);
      });
      const stopCancelled = bridge.listen("shortcut-record-cancelled", () => onCancelled());
      return () => {
        stopRecorded();
        stopCancelled();
      };
    },
    async setAuthState(authenticated) {
      if (!bridge) return;
      try {
        await bridge.invoke("set_auth_state", { authenticated });
      } catch (reason) {
        throw asError(reason);
      }
    },
  };
}

let documentCommands: NativeCommands | undefined;

/** The wrappers over this document's bridge (looked up once: the shell injects it before any script). */
export function native(): NativeCommands {
  documentCommands ??= nativeCommands(shellBridge());
  return documentCommands;
}
