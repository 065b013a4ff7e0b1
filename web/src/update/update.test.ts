import { afterEach, describe, expect, it, vi } from "vitest";
import { checkForUpdate, startUpdateRoutine, type RoutineHost, type UpdateEnvironment } from "./updateFlow";
import {
  CHECK_FAILED,
  initialUpdateState,
  manualCheckMessage,
  progressFraction,
  relativeCheckTime,
  REPLACE_FAILED,
  shouldCheck,
  SIGNATURE_FAILED,
  translateUpdateError,
  UP_TO_DATE,
  UPDATE_FAILED,
  type UpdateState,
  type UpdateStatus,
} from "./updateRules";
import { createUpdateStore } from "./updateStore";
import type { DownloadEvent, UpdaterService } from "./updaterService";

const MINUTE = 60_000;
const NOW = Date.UTC(2026, 11, 21, 3, 0);

function state(status: UpdateStatus, lastCheckedAt: number | null = NOW - 10 * MINUTE, fromDiskImage = false): UpdateState {
  return { ...initialUpdateState(), status, lastCheckedAt, fromDiskImage };
}

describe("whether to check", () => {
  const idle = { kind: "idle" } as const;
  it.each([
    ["visible again after 59 minutes", state(idle, NOW - 59 * MINUTE), { minIntervalMs: 60 * MINUTE }, false],
    ["visible again after 60 minutes", state(idle, NOW - 60 * MINUTE), { minIntervalMs: 60 * MINUTE }, true],
    ["default gap not yet passed", state(idle, NOW - 359 * MINUTE), {}, false],
    ["default gap of 6 hours passed", state(idle, NOW - 360 * MINUTE), {}, true],
    ["never checked", state(idle, null), { minIntervalMs: 60 * MINUTE }, true],
    ["manual ignores the gap", state(idle, NOW - MINUTE), { manual: true }, true],
    ["manual after an error", state({ kind: "error", message: "x", version: null }, NOW), { manual: true }, true],
    ["manual while checking", state({ kind: "checking" }), { manual: true }, false],
    ["manual while downloading", state({ kind: "downloading", downloaded: 1, total: null }), { manual: true }, false],
    ["manual with an update ready", state({ kind: "ready", version: "0.13.2" }), { manual: true }, false],
    ["started from a disk image", state(idle, null, true), { manual: true }, false],
  ])("%s", (_, given, options, expected) => {
    expect(shouldCheck(given, NOW, options)).toBe(expected);
  });
});

describe("error translation", () => {
  it.each([
    ["Signature verification failed: the package is not the one that was signed", SIGNATURE_FAILED],
    ["MINISIGN: the public key is not base64", SIGNATURE_FAILED],
    ["Permission Denied: cannot write /opt", REPLACE_FAILED],
    ["read-only file system: cannot write /media/x", REPLACE_FAILED],
    ["Could not CONNECT: Connection refused", CHECK_FAILED],
    ["Network is unreachable", CHECK_FAILED],
    ["Operation timed out", CHECK_FAILED],
    ["time out", CHECK_FAILED],
    ["DNS lookup failed", CHECK_FAILED],
    // The HTTP stack's own words, as the updater passes them on with the address.
    ["Error resolving “releases.example.org”: Name or service not known (https://releases.example.org/latest.json)", CHECK_FAILED],
    ["Error resolving “releases.example.org”: Temporary failure in name resolution", CHECK_FAILED],
    ["Unacceptable TLS certificate (https://127.0.0.1:4443/latest.json)", CHECK_FAILED],
    ["Error performing TLS handshake: An unexpected TLS packet was received.", CHECK_FAILED],
    ["No route to host (https://10.0.0.9/latest.json)", CHECK_FAILED],
    ["the release host answered HTTP 404 for https://releases.example.org/latest.json", CHECK_FAILED],
    ["the release host answered HTTP 503 for https://releases.example.org/Moradune_0.13.2_x86_64.tar.gz", CHECK_FAILED],
    ["too many redirects from the release host", CHECK_FAILED],
    ["Unexpected EOF (https://releases.example.org/Moradune_0.13.2_x86_64.tar.gz)", UPDATE_FAILED],
    ["  the update feed has no package for linux-x86_64 \n", "the update feed has no package for linux-x86_64"],
    ["   ", UPDATE_FAILED],
  ])("%s", (message, expected) => {
    expect(translateUpdateError(new Error(message))).toBe(expected);
  });

  it("reads strings and message objects too", () => {
    expect(translateUpdateError("signature mismatch")).toBe(SIGNATURE_FAILED);
    expect(translateUpdateError({ message: "timeout" })).toBe(CHECK_FAILED);
  });
});

describe("progress and check time", () => {
  it.each([
    [10, null, null],
    [10, 0, null],
    [10, -5, null],
    [25, 100, 0.25],
    [150, 100, 1],
  ] as const)("%d of %s", (downloaded, total, expected) => {
    expect(progressFraction(downloaded, total)).toBe(expected);
  });

  it.each([
    [null, null],
    [NOW - 59_999, "たった今確認"],
    [NOW - MINUTE, "1分前に確認"],
    [NOW - 59 * MINUTE, "59分前に確認"],
    [NOW - 90 * MINUTE, "1時間前に確認"],
    [NOW - 24 * 60 * MINUTE + 1, "23時間前に確認"],
    [NOW - 49 * 60 * MINUTE, "2日前に確認"],
  ])("checked at %s", (lastCheckedAt, expected) => {
    expect(relativeCheckTime(lastCheckedAt, NOW)).toBe(expected);
  });
});

describe("the manual check's message", () => {
  const base = "https://releases.example/desktop";
  it.each([
    ["up to date", { kind: "idle" }, { id: "updater", variant: "info", message: UP_TO_DATE }],
    [
      "failed with the version known",
      { kind: "error", message: SIGNATURE_FAILED, version: "0.13.2" },
      { id: "updater", variant: "warning", message: SIGNATURE_FAILED, packageAddress: `${base}/Moradune_0.13.2_x86_64.tar.gz` },
    ],
    ["failed before a version", { kind: "error", message: CHECK_FAILED, version: null }, { id: "updater", variant: "warning", message: CHECK_FAILED }],
    ["ready", { kind: "ready", version: "0.13.2" }, null],
    ["still checking", { kind: "checking" }, null],
  ] as const)("%s", (_, status, expected) => {
    expect(manualCheckMessage(status, base)).toEqual(expected);
  });
});

// A stand-in for the shell's updater that replays the given download events.
function fakeService(offer: string | null, events: DownloadEvent[], failure?: Error): UpdaterService & { checks: number } {
  return {
    checks: 0,
    async check() {
      this.checks += 1;
      return offer ? { rid: 1, version: offer } : null;
    },
    async downloadAndInstall(_update, onEvent) {
      for (const event of events) onEvent(event);
      if (failure) throw failure;
    },
    relaunch: async () => {},
    fromDiskImage: async () => false,
  };
}

function environment(service: UpdaterService | null, now = NOW): UpdateEnvironment & { seen: UpdateStatus[] } {
  const store = createUpdateStore();
  const seen: UpdateStatus[] = [];
  store.subscribe(() => seen.push(store.get().status));
  return { store, service, releaseBase: "https://releases.example/desktop", now: () => now, seen };
}

describe("the check sequence", () => {
  it("adds up the bytes without a length and ends ready", async () => {
    const env = environment(
      fakeService("0.13.2", [{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 40 } }, { event: "Progress", data: { chunkLength: 60 } }, { event: "Finished" }]),
    );
    await checkForUpdate(env);
    expect(env.seen).toEqual([
      { kind: "checking" },
      { kind: "downloading", downloaded: 0, total: null },
      { kind: "downloading", downloaded: 0, total: null },
      { kind: "downloading", downloaded: 40, total: null },
      { kind: "downloading", downloaded: 100, total: null },
      { kind: "downloading", downloaded: 100, total: null },
      { kind: "ready", version: "0.13.2" },
    ]);
    expect(env.store.get().lastCheckedAt).toBe(NOW);
  });

  it("takes the length when the server sends one", async () => {
    const env = environment(fakeService("0.13.2", [{ event: "Started", data: { contentLength: 200 } }, { event: "Progress", data: { chunkLength: 50 } }]));
    await checkForUpdate(env);
    expect(env.seen[3]).toEqual({ kind: "downloading", downloaded: 50, total: 200 });
  });

  it("ends idle when nothing newer is offered, and does nothing when disabled", async () => {
    const service = fakeService(null, []);
    const env = environment(service);
    await checkForUpdate(env);
    expect(env.store.get()).toMatchObject({ status: { kind: "idle" }, lastCheckedAt: NOW });
    const disabled = environment(null);
    await checkForUpdate(disabled, { manual: true });
    expect(disabled.seen).toEqual([]);
  });

  it("keeps the offered version with the translated failure", async () => {
    const env = environment(fakeService("0.13.2", [{ event: "Started", data: {} }], new Error("signature was made with another key")));
    await checkForUpdate(env);
    expect(env.store.get().status).toEqual({ kind: "error", message: SIGNATURE_FAILED, version: "0.13.2" });
  });
});

describe("the start-up routine", () => {
  afterEach(() => vi.useRealTimers());

  it("checks after 10 s, every 6 hours, and on becoming visible after an hour", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    const service = fakeService(null, []);
    const env: UpdateEnvironment = { store: createUpdateStore(), service, releaseBase: "https://r/desktop", now: () => Date.now() };
    let visible = true;
    let onChange: () => void = () => {};
    const host: RoutineHost = {
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      setInterval: (callback, ms) => setInterval(callback, ms),
      clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
      isVisible: () => visible,
      onVisibilityChange(callback) {
        onChange = callback;
        return () => (onChange = () => {});
      },
    };
    const tearDown = startUpdateRoutine(env, host);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(service.checks).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.checks).toBe(1);

    await vi.advanceTimersByTimeAsync(59 * MINUTE);
    onChange();
    await vi.advanceTimersByTimeAsync(0);
    expect(service.checks).toBe(1);
    await vi.advanceTimersByTimeAsync(MINUTE);
    visible = false;
    onChange();
    await vi.advanceTimersByTimeAsync(0);
    expect(service.checks).toBe(1);
    visible = true;
    onChange();
    await vi.advanceTimersByTimeAsync(0);
    expect(service.checks).toBe(2);

    // The periodic tick at 6 hours runs although the last check was less than 6 hours ago.
    await vi.advanceTimersByTimeAsync(6 * 60 * MINUTE - 60 * MINUTE - 10_000);
    expect(service.checks).toBe(3);
    tearDown();
    await vi.advanceTimersByTimeAsync(12 * 60 * MINUTE);
    onChange();
    expect(service.checks).toBe(3);
  });
});
