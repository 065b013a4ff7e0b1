// System notifications through the shell's notification service, and the click that brings the
// main window forward. Outside the shell there is no service: permission reads as refused.

import type { ShellBridge, Unlisten } from "../shell/bridge";

export type PermissionState = "granted" | "denied" | "default";

export interface NotificationService {
  permissionState(): Promise<PermissionState>;
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<PermissionState>;
  notify(title: string, body: string): Promise<void>;
  /** Calls back whenever the user clicks one of this document's notifications. */
  onAction(callback: () => void): Unlisten;
}

export interface MainWindowControls {
  show(): Promise<unknown>;
  unminimize(): Promise<unknown>;
  setFocus(): Promise<unknown>;
}

function permission(answer: unknown): PermissionState {
  return answer === "granted" || answer === "denied" ? answer : "default";
}

export function shellNotifications(bridge: ShellBridge | null): NotificationService {
  if (!bridge) {
    return {
      permissionState: async () => "denied",
      isPermissionGranted: async () => false,
      requestPermission: async () => "denied",
      notify: async () => undefined,
      onAction: () => () => {},
    };
  }
  return {
    permissionState: async () => permission(await bridge.op("notification.permissionState")),
    isPermissionGranted: async () => (await bridge.op("notification.isPermissionGranted")) === true,
    requestPermission: async () => permission(await bridge.op("notification.requestPermission")),
    notify: async (title, body) => void (await bridge.op("notification.notify", { title, body })),
    onAction: (callback) => bridge.listen("notification-action", () => callback()),
  };
}

export function shellMainWindow(bridge: ShellBridge | null): MainWindowControls {
  const op = (name: string) => (bridge ? bridge.op(name) : Promise.resolve());
  return { show: () => op("window.show"), unminimize: () => op("window.unminimize"), setFocus: () => op("window.setFocus") };
}

export async function ensureNotificationPermission(service: NotificationService): Promise<boolean> {
  try {
    const state = await service.permissionState();
    if (state !== "default") return state === "granted";
    if (await service.isPermissionGranted()) return true;
    return (await service.requestPermission()) === "granted";
  } catch {
    return false;
  }
}

/** Posts only with permission; a refusal or a failed post shows nothing and reports nothing. */
export async function postNotification(service: NotificationService, title: string, body: string): Promise<void> {
  try {
    if (await ensureNotificationPermission(service)) await service.notify(title, body);
  } catch {
    // Nothing to show instead of a notification that could not be posted.
  }
}

/** Show, un-minimise and focus, one after the other; each step's failure is ignored. */
export async function bringForward(window: MainWindowControls): Promise<void> {
  for (const step of [() => window.show(), () => window.unminimize(), () => window.setFocus()]) {
    try {
      await step();
    } catch {
      // The next step may still help.
    }
  }
}

/** The click subscription: every action-performed event brings the main window forward. */
export function subscribeNotificationClicks(service: NotificationService, window: MainWindowControls): Unlisten {
  try {
    return service.onAction(() => void bringForward(window));
  } catch {
    return () => {};
  }
}
