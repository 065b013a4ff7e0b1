// The shell's updater and process services as the update flow sees them.

import type { ShellBridge } from "../shell/bridge";
import { asError } from "../shell/native";

export interface AvailableUpdate {
  rid: number;
  version: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdaterService {
  /** null when nothing newer is offered. */
  check(): Promise<AvailableUpdate | null>;
  /** Resolves once the new version is installed; it takes effect at the next start. */
  downloadAndInstall(update: AvailableUpdate, onEvent: (event: DownloadEvent) => void): Promise<void>;
  relaunch(): Promise<void>;
  fromDiskImage(): Promise<boolean>;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function readUpdate(value: unknown): AvailableUpdate | null {
  if (value === null || value === undefined) return null;
  if (!isRecord(value) || typeof value.rid !== "number" || typeof value.version !== "string")
    throw new Error("updater: unexpected answer");
  return { rid: value.rid, version: value.version };
}

function readEvent(payload: unknown, rid: number): DownloadEvent | null {
  if (!isRecord(payload) || payload.rid !== rid) return null;
  const data = isRecord(payload.data) ? payload.data : {};
  if (payload.event === "Started")
    return { event: "Started", data: typeof data.contentLength === "number" ? { contentLength: data.contentLength } : {} };
  if (payload.event === "Progress" && typeof data.chunkLength === "number")
    return { event: "Progress", data: { chunkLength: data.chunkLength } };
  if (payload.event === "Finished") return { event: "Finished" };
  return null;
}

async function call(bridge: ShellBridge, name: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return await bridge.op(name, args);
  } catch (reason) {
    throw asError(reason);
  }
}

export function shellUpdater(bridge: ShellBridge): UpdaterService {
  return {
    async check() {
      return readUpdate(await call(bridge, "updater.check"));
    },
    async downloadAndInstall(update, onEvent) {
      const stop = bridge.listen("updater-progress", (payload) => {
        const event = readEvent(payload, update.rid);
        if (event) onEvent(event);
      });
      try {
        await call(bridge, "updater.downloadAndInstall", { rid: update.rid });
      } finally {
        stop();
      }
    },
    async relaunch() {
      await call(bridge, "process.relaunch");
    },
    async fromDiskImage() {
      return (await call(bridge, "updater.fromDiskImage")) === true;
    },
  };
}
