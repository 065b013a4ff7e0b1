import { describe, expect, it, vi } from "vitest";
import type { ShellBridge } from "./bridge";
import { nativeCommands, type NativeCommands } from "./native";
import { allowedExternalUrl, openExternalWith, ONLY_HTTPS_LINKS } from "./openExternal";
import { createSignInReporter, type SignInStatus } from "./signInReporter";

function fakeBridge(answer: (command: string, args?: Record<string, unknown>) => Promise<unknown>) {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const bridge = {
    invoke: vi.fn(answer),
    op: vi.fn(async () => null as unknown),
    listen: (event: string, callback: (payload: unknown) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(callback);
      return () => set.delete(callback);
    },
    emit: () => {},
  } satisfies ShellBridge;
  const deliver = (event: string, payload: unknown) => listeners.get(event)?.forEach((callback) => callback(payload));
  return { bridge, deliver };
}

const answering = (value: unknown) => fakeBridge(async () => value).bridge;
const failing = fakeBridge(async () => Promise.reject("boom")).bridge;

type Call = (commands: NativeCommands) => Promise<unknown>;

describe("native command wrappers", () => {
  it.each<[string, Call, unknown, unknown, unknown]>([
    // wrapper, outside the shell, native answer, answer on failure
    ["read shortcut", (c) => c.readShortcut(), "Ctrl+Alt+Space", "Ctrl+Shift+K", "Ctrl+Alt+Space"],
    [
      "shortcut status",
      (c) => c.shortcutStatus(),
      { taken: null, reserved: [] },
      { taken: "Alt+Space は openbox（Openbox）が使っています", reserved: [{ combination: "Alt+Space", desktop: "Openbox", owner: "openbox", action: "ShowMenu" }] },
      { taken: null, reserved: [] },
    ],
    ["native capture", (c) => c.nativeCaptureAvailable(), false, true, false],
    ["trusted", (c) => c.accessibilityTrusted(), true, false, true],
    ["request", (c) => c.requestAccessibility(), true, true, false],
    ["suspend", (c) => c.suspendShortcut(), undefined, undefined, undefined],
    ["resume", (c) => c.resumeShortcut(), undefined, undefined, undefined],
    ["cancel recording", (c) => c.cancelShortcutRecord(), undefined, undefined, undefined],
  ])("%s answers its fallbacks", async (_name, call, outside, answered, failed) => {
    expect(await call(nativeCommands(null))).toEqual(outside);
    expect(await call(nativeCommands(answering(answered ?? null)))).toEqual(answered);
    expect(await call(nativeCommands(failing))).toEqual(failed);
  });

  it("reads a status the shell could not have sent as no status, keeping the usable rows", async () => {
    const status = (answer: unknown) => nativeCommands(answering(answer)).shortcutStatus();
    expect(await status("taken")).toEqual({ taken: null, reserved: [] });
    expect(await status({ taken: 5, reserved: "all" })).toEqual({ taken: null, reserved: [] });
    expect(await status({ taken: "", reserved: [null, { combination: "Super+Space" }, { combination: "Super+Space", desktop: "ibus", owner: "ibus" }] })).toEqual({
      taken: null,
      reserved: [{ combination: "Super+Space", desktop: "ibus", owner: "ibus", action: "" }],
    });
  });

  it("reads the Wayland binding only when it names a command, and lets only GNOME's be written", async () => {
    const status = (wayland: unknown) => nativeCommands(answering({ taken: null, reserved: [], wayland })).shortcutStatus();
    expect((await status(null)).wayland).toBeUndefined();
    expect((await status({ desktop: "gnome", command: "" })).wayland).toBeUndefined();
    expect((await status({ desktop: "gnome", command: "'/usr/bin/moradune' --quick-entry", canWrite: true })).wayland).toEqual({
      desktop: "gnome",
      command: "'/usr/bin/moradune' --quick-entry",
      canWrite: true,
      portal: null,
    });
    expect(
      (await status({ desktop: "sway", command: "moradune --quick-entry", canWrite: true, portal: { bound: true, trigger: 7 } }))
        .wayland,
    ).toEqual({
      desktop: "other",
      command: "moradune --quick-entry",
      canWrite: false,
      portal: { bound: true, trigger: "", problem: "", version: 0 },
    });
  });

  it("sends the accelerator and passes failures on as errors", async () => {
    const { bridge } = fakeBridge(async (_command, args) =>
      args?.accelerator === "Cmd+" ? Promise.reject("invalid shortcut: Cmd+") : null,
    );
    const commands = nativeCommands(bridge);
    await commands.setShortcut("Shift+Super+K");
    expect(bridge.invoke).toHaveBeenCalledWith("set_global_shortcut", { accelerator: "Shift+Super+K" });
    await expect(commands.setShortcut("Cmd+")).rejects.toThrow("invalid shortcut: Cmd+");
    await expect(nativeCommands(null).setShortcut("Cmd+K")).rejects.toThrow("ショートカット変更はアプリ起動時のみ可能です");
    await expect(nativeCommands(fakeBridge(async () => Promise.reject(new Error("accessibility"))).bridge).beginShortcutRecord()).rejects.toThrow(
      "accessibility",
    );
    await expect(nativeCommands(null).beginShortcutRecord()).rejects.toThrow();
  });

  it("listens for both recording events and stops both at once", () => {
    const { bridge, deliver } = fakeBridge(async () => null);
    const recorded: string[] = [];
    let cancelled = 0;
    const stop = nativeCommands(bridge).listenForRecording((text) => recorded.push(text), () => cancelled++);
    deliver("shortcut-recorded", "Shift+Super+K");
    deliver("shortcut-record-cancelled", null);
    stop();
    deliver("shortcut-recorded", "Alt+X");
    deliver("shortcut-record-cancelled", null);
    expect([recorded, cancelled]).toEqual([["Shift+Super+K"], 1]);
  });
});

describe("external-link opener", () => {
  it.each([
    ["https://calendar.example.com/event?id=1", true],
    ["http://localhost:5173/x", true],
    ["http://127.0.0.1:8080", true],
    ["http://example.com", false],
    ["http://localhost.example.com", false],
    ["mailto:someone@example.com", false],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
  ])("%s allowed: %s", (text, allowed) => {
    if (allowed) expect(allowedExternalUrl(text).href).toBe(new URL(text).href);
    else expect(() => allowedExternalUrl(text)).toThrow(ONLY_HTTPS_LINKS);
  });

  it("fails with the parser's error for text that is no address", () => {
    expect(() => allowedExternalUrl("not a url")).toThrow(TypeError);
  });

  it("opens through the shell's opener inside the shell, in a new context outside", async () => {
    const openWindow = vi.fn();
    const { bridge } = fakeBridge(async () => null);
    await openExternalWith({ bridge, openWindow }, "https://example.com/a");
    expect(bridge.op).toHaveBeenCalledWith("opener.openUrl", { url: "https://example.com/a" });
    await openExternalWith({ bridge: null, openWindow }, "https://example.com/b");
    expect(openWindow).toHaveBeenCalledWith("https://example.com/b", "_blank", "noopener,noreferrer");
    await expect(openExternalWith({ bridge: null, openWindow }, "http://example.com")).rejects.toThrow(ONLY_HTTPS_LINKS);
    expect(openWindow).toHaveBeenCalledTimes(1);
  });
});

describe("sign-in state report", () => {
  async function sentFor(statuses: SignInStatus[], { isMain = true, failFirst = false } = {}) {
    const sent: boolean[] = [];
    let calls = 0;
    const reporter = createSignInReporter(isMain, async (authenticated) => {
      sent.push(authenticated);
      if (failFirst && calls++ === 0) throw new Error("no shell");
    });
    for (const status of statuses) {
      reporter.report(status);
      await Promise.resolve();
      await Promise.resolve();
    }
    return sent;
  }

  it.each<[SignInStatus[], boolean[]]>([
    [["loading", "signed-in", "loading", "signed-in"], [true]],
    [["loading", "signed-out", "error", "signed-in", "signed-out"], [false, true, false]],
    [["loading"], []],
  ])("%j sends %j", async (statuses, expected) => {
    expect(await sentFor(statuses)).toEqual(expected);
  });

  it("sends nothing from other windows and again after a failed report", async () => {
    expect(await sentFor(["signed-in", "signed-out"], { isMain: false })).toEqual([]);
    expect(await sentFor(["signed-in", "loading", "signed-in"], { failFirst: true })).toEqual([true, true]);
  });
});
