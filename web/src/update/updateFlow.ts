// The update sequence of the main document: checks, download with progress accounting, the
// start-up routine with its timers, and the relaunch into the new version.

import { shellBridge } from "../shell/bridge";
import { appConfig } from "../shell/config";
import { programVersion } from "./appVersion";
import {
  CHECK_INTERVAL_MS,
  FIRST_CHECK_DELAY_MS,
  shouldCheck,
  translateUpdateError,
  VISIBLE_CHECK_GAP_MS,
  type CheckOptions,
} from "./updateRules";
import { updateStore, type UpdateStore } from "./updateStore";
import { shellUpdater, type UpdaterService } from "./updaterService";

export interface UpdateEnvironment {
  store: UpdateStore;
  /** null when updates are disabled: outside the shell, or no release base. */
  service: UpdaterService | null;
  releaseBase: string | null;
  now: () => number;
}

export async function checkForUpdate(env: UpdateEnvironment, options: CheckOptions = {}): Promise<void> {
  const { store, service, now } = env;
  if (!service || !shouldCheck(store.get(), now(), options)) return;
  store.update({ status: { kind: "checking" } });
  let version: string | null = null;
  try {
    const update = await service.check();
    if (!update) {
      store.update({ status: { kind: "idle" }, lastCheckedAt: now() });
      return;
    }
    version = update.version;
    let downloaded = 0;
    let total: number | null = null;
    store.update({ status: { kind: "downloading", downloaded, total } });
    await service.downloadAndInstall(update, (event) => {
      if (event.event === "Started") total = event.data.contentLength ?? null;
      else if (event.event === "Progress") downloaded += event.data.chunkLength;
      store.update({ status: { kind: "downloading", downloaded, total } });
    });
    store.update({ status: { kind: "ready", version }, lastCheckedAt: now() });
  } catch (failure) {
    store.update({ status: { kind: "error", message: translateUpdateError(failure), version }, lastCheckedAt: now() });
  }
}

export async function relaunchForUpdate(env: UpdateEnvironment): Promise<void> {
  await env.service?.relaunch();
}

/** Reads the running program's version into the store (the shell's, so an update shows the new one). */
export async function loadCurrentVersion(env: UpdateEnvironment, read: () => Promise<string> = programVersion): Promise<void> {
  const version = await read();
  if (env.store.get().currentVersion !== version) env.store.update({ currentVersion: version });
}

export async function detectDiskImage(env: UpdateEnvironment): Promise<void> {
  if (!env.service) return;
  try {
    if (await env.service.fromDiskImage()) env.store.update({ fromDiskImage: true });
  } catch {
    // Unknown: leave it false.
  }
}

export interface RoutineHost {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  isVisible(): boolean;
  /** Calls back on every visibility change; answers the function that stops it. */
  onVisibilityChange(callback: () => void): () => void;
}

/** Run once by the main window's frame; answers the tear-down. */
export function startUpdateRoutine(env: UpdateEnvironment, host: RoutineHost): () => void {
  if (!env.service) return () => {};
  let tornDown = false;
  let first: unknown = null;
  let periodic: unknown = null;
  void detectDiskImage(env).then(() => {
    if (tornDown) return;
    first = host.setTimeout(() => void checkForUpdate(env), FIRST_CHECK_DELAY_MS);
    // The first check comes 10 s after this timer starts, so a 6-hour gap would skip every
    // other tick; the hour's gap still keeps a check that just ran from running twice.
    periodic = host.setInterval(() => void checkForUpdate(env, { minIntervalMs: VISIBLE_CHECK_GAP_MS }), CHECK_INTERVAL_MS);
  });
  const stopListening = host.onVisibilityChange(() => {
    if (host.isVisible()) void checkForUpdate(env, { minIntervalMs: VISIBLE_CHECK_GAP_MS });
  });
  return () => {
    tornDown = true;
    if (first !== null) host.clearTimeout(first);
    if (periodic !== null) host.clearInterval(periodic);
    stopListening();
  };
}

export const browserRoutineHost: RoutineHost = {
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
  setInterval: (callback, ms) => window.setInterval(callback, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
  isVisible: () => document.visibilityState === "visible",
  onVisibilityChange(callback) {
    document.addEventListener("visibilitychange", callback);
    return () => document.removeEventListener("visibilitychange", callback);
  },
};

let documentEnvironment: UpdateEnvironment | undefined;

/** The main document's update environment: enabled inside the shell with a release base. */
export function documentUpdates(): UpdateEnvironment {
  if (!documentEnvironment) {
    const bridge = shellBridge();
    const releaseBase = appConfig().releaseBase;
    documentEnvironment = {
      store: updateStore(),
      service: bridge && releaseBase ? shellUpdater(bridge) : null,
      releaseBase,
      now: () => Date.now(),
    };
  }
  return documentEnvironment;
}
