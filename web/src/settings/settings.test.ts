import { describe, expect, it } from "vitest";
import { LocalPreferences, type TextStorage } from "../prefs";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { DEFAULT_SHORTCUT, type ReservedShortcut, type ShortcutStatus } from "../shell/native";
import { reservedExamples, reservedLabel } from "./reservedHints";
import { orderedMethods, signInHint, avatarInitial } from "./accountMethods";
import { THEME_CHOICES, TIME_FORMAT_CHOICES, WEEK_START_CHOICES } from "./generalOptions";
import { openingPage } from "./settingsPages";
import { ShortcutRecorder, type ShortcutCommands } from "./shortcutRecorder";
import { shortcutLabel } from "../shell/quickShortcut";
import { shortcutFromKeyPress } from "./shortcutText";
import { bindingSteps } from "./WaylandBindingNotice";

function memoryPreferences(): { prefs: LocalPreferences; entries: Map<string, string> } {
  const entries = new Map<string, string>();
  const storage: TextStorage = {
    getItem: (key) => entries.get(key) ?? null,
    setItem: (key, value) => void entries.set(key, value),
    removeItem: (key) => void entries.delete(key),
  };
  return { prefs: new LocalPreferences({ storage, target: new EventTarget() }), entries };
}

describe("the general page's choices", () => {
  it("stores the other choices and removes the entry again for the defaults", () => {
    const { prefs, entries } = memoryPreferences();
    prefs.theme.write(THEME_CHOICES[2]!.value);
    prefs.timeFormat.write(TIME_FORMAT_CHOICES[1]!.value);
    prefs.weekStart.write(WEEK_START_CHOICES[1]!.value);
    prefs.sound.write(false);
    expect(Object.fromEntries(entries)).toEqual({
      "moradune.theme": "dark",
      "moradune.timeFormat": "12h",
      "moradune.weekStart": "1",
      "moradune.sound": "off",
    });
    prefs.theme.write(THEME_CHOICES[0]!.value);
    prefs.timeFormat.write(TIME_FORMAT_CHOICES[0]!.value);
    prefs.weekStart.write(WEEK_START_CHOICES[0]!.value);
    prefs.sound.write(true);
    expect(entries.size).toBe(0);
  });

  it.each([
    ["general", "general"],
    ["account", "account"],
    ["notifications", "notifications"],
    ["tasks", "tasks"],
    ["googleCalendar", "googleCalendar"],
    // Pages that are not in the menu, and garbage, open the first page.
    ["nonsense", "general"],
    [null, "general"],
  ])("a stored page %j opens %s", (stored, opened) => expect(openingPage(stored).id).toBe(opened));
});

describe("shortcut text", () => {
  const press = (code: string, mods: Partial<Record<"metaKey" | "ctrlKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
    code,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });

  it.each([
    [press("KeyA"), null],
    [press("Space"), null],
    [press("KeyK", { metaKey: true, shiftKey: true }), "Shift+Super+K"],
    [press("Space", { altKey: true }), "Alt+Space"],
    [press("Space", { ctrlKey: true }), "Ctrl+Space"],
    [press("Digit7", { shiftKey: true, altKey: true, ctrlKey: true, metaKey: true }), "Ctrl+Alt+Shift+Super+7"],
    [press("F13", { ctrlKey: true }), "Ctrl+F13"],
    [press("F24", { altKey: true }), "Alt+F24"],
    [press("F25", { altKey: true }), null],
    [press("Backquote", { metaKey: true }), "Super+`"],
    [press("Backslash", { altKey: true }), "Alt+\\"],
    [press("Comma", { ctrlKey: true }), "Ctrl+,"],
    [press("Quote", { ctrlKey: true }), "Ctrl+'"],
    [press("ShiftLeft", { shiftKey: true }), null],
    [press("Enter", { metaKey: true }), null],
    [press("Numpad1", { metaKey: true }), null],
    [press("Keya", { metaKey: true }), null],
  ])("%j gives %j", (event, expected) => expect(shortcutFromKeyPress(event)).toBe(expected));

  it.each([
    ["Alt+Space", "Alt+Space"],
    ["Cmd+Shift+K", "Shift+Super+K"],
    ["Command+Control+Option+Super+F1", "Ctrl+Alt+Super+F1"],
    ["Shift+Alt+Ctrl+K", "Ctrl+Alt+Shift+K"],
    ["Ctrl+`", "Ctrl+`"],
    ["Hyper+X", "Hyper+X"],
  ])("%s reads %s", (text, label) => expect(shortcutLabel(text)).toBe(label));
});

/** The native side as the section sees it, with a log of the commands sent. */
function fakeCommands(
  options: {
    capture?: boolean;
    trusted?: boolean;
    beginFails?: boolean;
    setFails?: string;
    status?: ShortcutStatus;
    writeFails?: string;
  } = {},
) {
  const log: string[] = [];
  let recorded: ((shortcut: string) => void) | null = null;
  let cancelled: (() => void) | null = null;
  let portalChanged: (() => void) | null = null;
  let status = options.status;
  const commands: ShortcutCommands = {
    readShortcut: async () => "Ctrl+Space",
    shortcutStatus: async () => status ?? { taken: null, reserved: [] },
    async setShortcut(accelerator) {
      log.push(`set ${accelerator}`);
      if (options.setFails) throw new Error(options.setFails);
    },
    async writeDesktopBinding() {
      log.push("write binding");
      if (options.writeFails) throw new Error(options.writeFails);
      return "Ctrl+Space";
    },
    configurePortalShortcut: async () => void log.push("configure portal"),
    listenForPortalChange: (onChange) => {
      portalChanged = onChange;
      return () => (portalChanged = null);
    },
    suspendShortcut: async () => void log.push("suspend"),
    resumeShortcut: async () => void log.push("resume"),
    nativeCaptureAvailable: async () => options.capture ?? true,
    accessibilityTrusted: async () => options.trusted ?? true,
    requestAccessibility: async () => {
      log.push("request");
      return true;
    },
    async beginShortcutRecord() {
      log.push("begin");
      if (options.beginFails) throw new Error("accessibility");
    },
    cancelShortcutRecord: async () => void log.push("cancel"),
    listenForRecording(onRecorded, onCancelled) {
      recorded = onRecorded;
      cancelled = onCancelled;
      return () => {
        recorded = null;
        cancelled = null;
      };
    },
  };
  const settle = () => new Promise((done) => setTimeout(done, 0));
  return {
    commands,
    log,
    settle,
    nativeRecorded: (shortcut: string) => recorded?.(shortcut),
    nativeCancelled: () => cancelled?.(),
    /** The shell's status changes and the portal says so. */
    portalAnswers: (next: ShortcutStatus) => {
      status = next;
      portalChanged?.();
    },
  };
}

const key = (code: string, key: string, mods: Partial<Record<"metaKey" | "ctrlKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
  code,
  key,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("the shortcut recorder", () => {
  it("reads the current shortcut, capture and trust when the section opens", async () => {
    const fake = fakeCommands({ trusted: false });
    const recorder = new ShortcutRecorder(fake.commands);
    expect(recorder.state().current).toBe(DEFAULT_SHORTCUT);
    await recorder.open();
    expect(recorder.state()).toMatchObject({ current: "Ctrl+Space", captureAvailable: true, trusted: false, recording: null });
  });

  it.each([
    ["natively", {}, ["begin"]],
    ["in the document", { trusted: false }, ["suspend"]],
  ])("starts one recording %s on a fast double click", async (_mode, options, log) => {
    const fake = fakeCommands(options);
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    await Promise.all([recorder.start(), recorder.start()]);
    expect(fake.log).toEqual(log);
  });

  it("records natively when trusted: the recorded event applies, the cancel event cancels", async () => {
    const fake = fakeCommands();
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    await recorder.start();
    expect(recorder.state().recording).toBe("native");
    fake.nativeRecorded("Shift+Super+K");
    await fake.settle();
    expect(recorder.state()).toMatchObject({ recording: null, current: "Shift+Super+K", error: null });

    await recorder.start();
    fake.nativeCancelled();
    await fake.settle();
    expect(recorder.state()).toMatchObject({ recording: null, current: "Shift+Super+K" });
    expect(fake.log).toEqual(["begin", "set Shift+Super+K", "begin", "cancel"]);
  });

  it("falls back to the document when the native recorder cannot start, and shows the notice", async () => {
    const fake = fakeCommands({ beginFails: true });
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    await recorder.start();
    expect(recorder.state()).toMatchObject({ recording: "document", trusted: false });
    expect(fake.log).toEqual(["begin", "suspend"]);
  });

  it("records in the document: a letter alone is ignored, Ctrl+Shift+K applies, native events are not heard", async () => {
    const fake = fakeCommands({ capture: false });
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    await recorder.start();
    fake.nativeRecorded("Alt+X");
    expect(recorder.documentKey(key("KeyA", "a"))).toBe(true);
    await fake.settle();
    expect(recorder.state().recording).toBe("document");
    recorder.documentKey(key("KeyK", "K", { ctrlKey: true, shiftKey: true }));
    await fake.settle();
    expect(recorder.state()).toMatchObject({ recording: null, current: "Ctrl+Shift+K", error: null });
    // After a successful apply the shell has registered the new shortcut itself: no resume.
    expect(fake.log).toEqual(["suspend", "set Ctrl+Shift+K"]);
    expect(recorder.documentKey(key("KeyJ", "j", { metaKey: true }))).toBe(false);
  });

  it("cancels a document recording on Escape, even with modifiers held", async () => {
    const fake = fakeCommands({ capture: false });
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    await recorder.start();
    recorder.documentKey(key("Escape", "Escape", { metaKey: true, shiftKey: true }));
    await fake.settle();
    expect(recorder.state()).toMatchObject({ recording: null, current: "Ctrl+Space" });
    expect(fake.log).toEqual(["suspend", "resume"]);
  });

  it.each([
    ["document", { capture: false }, ["suspend", "set Alt+K", "resume"]],
    ["native", {}, ["begin", "set Alt+K"]],
  ] as const)("shows a failed apply in %s mode and keeps the previous shortcut", async (mode, options, log) => {
    const fake = fakeCommands({ ...options, setFails: "invalid shortcut: Alt+K" });
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    await recorder.start();
    expect(recorder.state().recording).toBe(mode);
    if (mode === "native") fake.nativeRecorded("Alt+K");
    else recorder.documentKey(key("KeyK", "k", { altKey: true }));
    await fake.settle();
    expect(recorder.state()).toMatchObject({ recording: null, current: "Ctrl+Space", error: "invalid shortcut: Alt+K" });
    expect(fake.log).toEqual(log);

    // The next start clears the error.
    await recorder.start();
    expect(recorder.state().error).toBeNull();
  });

  it.each([
    ["document", { capture: false }, ["suspend", "resume"]],
    ["native", {}, ["begin", "cancel"]],
  ] as const)("closing the section cancels a %s recording and stops hearing the recorder", async (_mode, options, log) => {
    const fake = fakeCommands(options);
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    await recorder.start();
    await recorder.close();
    fake.nativeRecorded("Alt+K");
    await fake.settle();
    expect(recorder.state()).toMatchObject({ recording: null, current: "Ctrl+Space" });
    expect(fake.log).toEqual(log);
  });

  it("resets to the default, showing a failure instead", async () => {
    const failing = fakeCommands({ setFails: "ショートカット変更はアプリ起動時のみ可能です" });
    const refused = new ShortcutRecorder(failing.commands);
    await refused.open();
    await refused.resetToDefault();
    expect(refused.state()).toMatchObject({ current: "Ctrl+Space", error: "ショートカット変更はアプリ起動時のみ可能です" });

    const fake = fakeCommands();
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    await recorder.resetToDefault();
    expect(recorder.state()).toMatchObject({ current: "Ctrl+Alt+Space", error: null });
  });

  it("shows a shortcut another program holds as taken until a new one is applied", async () => {
    const reserved: ReservedShortcut[] = [{ combination: "Alt+Space", desktop: "Openbox", owner: "openbox", action: "ShowMenu" }];
    const fake = fakeCommands({ capture: false, status: { taken: "Alt+Space は openbox（Openbox）が使っています", reserved } });
    const heard: string[] = [];
    const recorder = new ShortcutRecorder(fake.commands, (shortcut) => heard.push(shortcut));
    await recorder.open();
    expect(recorder.state()).toMatchObject({ taken: "Alt+Space は openbox（Openbox）が使っています", reserved });
    await recorder.start();
    recorder.documentKey(key("KeyK", "K", { ctrlKey: true, altKey: true }));
    await fake.settle();
    expect(recorder.state()).toMatchObject({ current: "Ctrl+Alt+K", taken: null });
    expect(heard).toEqual(["Ctrl+Space", "Ctrl+Alt+K"]);
  });

  it("keeps the shell's default: the same text as the native side's", () => {
    const header = readFileSync(join(__dirname, "../../../src/hotkey/shortcut_text.hpp"), "utf8");
    expect(/kDefaultShortcut = "([^"]+)"/.exec(header)?.[1]).toBe(DEFAULT_SHORTCUT);
  });

  it("takes the answer of the permission request as the trust", async () => {
    const fake = fakeCommands({ trusted: false });
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    await recorder.requestAccessibility();
    expect(recorder.state().trusted).toBe(true);
  });
});

describe("binding the quick-entry command in a Wayland session", () => {
  const gnome = { desktop: "gnome", command: "'/usr/bin/moradune' --quick-entry", canWrite: true, portal: null } as const;

  it("writes GNOME's binding only after the confirmation, and shows a refusal", async () => {
    const fake = fakeCommands({ status: { taken: null, reserved: [], wayland: gnome } });
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    expect(recorder.state().wayland).toEqual(gnome);
    recorder.askToWriteBinding();
    expect(recorder.state().confirmingBinding).toBe(true);
    recorder.dropBinding();
    await recorder.confirmBinding(); // dropped: nothing to confirm
    expect(fake.log).toEqual([]);

    recorder.askToWriteBinding();
    await recorder.confirmBinding();
    expect(fake.log).toEqual(["write binding"]);
    expect(recorder.state()).toMatchObject({ confirmingBinding: false, bindingWritten: "Ctrl+Space", error: null });

    const refused = fakeCommands({
      status: { taken: null, reserved: [], wayland: gnome },
      writeFails: "このキーは GNOME のカスタムショートカット「Terminal」が使っています",
    });
    const second = new ShortcutRecorder(refused.commands);
    await second.open();
    second.askToWriteBinding();
    await second.confirmBinding();
    expect(second.state()).toMatchObject({ bindingWritten: null, error: "このキーは GNOME のカスタムショートカット「Terminal」が使っています" });
  });

  it("offers no writing where the desktop's settings are not the program's to write", async () => {
    const fake = fakeCommands({ status: { taken: null, reserved: [], wayland: { desktop: "kde", command: "moradune --quick-entry", canWrite: false, portal: null } } });
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    recorder.askToWriteBinding();
    expect(recorder.state().confirmingBinding).toBe(false);
    expect(bindingSteps("kde")).toContain("システム設定");
    expect(bindingSteps("other")).toContain("キーボード設定");
  });

  it("follows the portal's binding as it changes and asks the portal again on request", async () => {
    const portal = (trigger: string) => ({
      taken: null,
      reserved: [],
      wayland: { ...gnome, portal: { bound: true, trigger, problem: "", version: 2 } },
    });
    const fake = fakeCommands({ status: portal("Ctrl+Alt+Space") });
    const recorder = new ShortcutRecorder(fake.commands);
    await recorder.open();
    expect(recorder.state().wayland?.portal?.trigger).toBe("Ctrl+Alt+Space");
    fake.portalAnswers(portal("Super+Q"));
    await fake.settle();
    expect(recorder.state().wayland?.portal?.trigger).toBe("Super+Q");
    await recorder.configurePortal();
    expect(fake.log).toEqual(["configure portal"]);
    await recorder.close();
    fake.portalAnswers(portal("Super+W"));
    await fake.settle();
    expect(recorder.state().wayland?.portal?.trigger).toBe("Super+Q");
  });
});

describe("the reserved combinations' hints", () => {
  const row = (combination: string, owner: string, action = "", desktop = "GNOME"): ReservedShortcut => ({
    combination,
    desktop,
    owner,
    action,
  });

  it("names each combination once, Space first, with its owner and a short action", () => {
    const reserved = [
      row("Super+H", "mutter", "org.gnome.desktop.wm.keybindings minimize"),
      row("Super+Space", "mutter", "org.gnome.desktop.wm.keybindings switch-input-source"),
      row("Cmd+Space", "ibus", "desktop/ibus/general/hotkey triggers", "ibus"),
      row("Alt+F4", "kwin"),
      row("Ctrl+Alt+T", "xfce4-settings", "exo-open --launch TerminalEmulator", "XFCE"),
      row("Super+.", "ibus", "desktop/ibus/panel/emoji hotkey", "ibus"),
    ];
    expect(reservedExamples(reserved, 3).map(reservedLabel)).toEqual([
      "Super+Space（mutter: switch-input-source）",
      "Super+H（mutter: minimize）",
      "Alt+F4（kwin）",
    ]);
    expect(reservedExamples(reserved, 9).slice(3).map(reservedLabel)).toEqual([
      "Ctrl+Alt+T（xfce4-settings: exo-open --launch TerminalEmulator）",
      "Super+.（ibus: hotkey）",
    ]);
    expect(reservedExamples([], 3)).toEqual([]);
  });
});

describe("the account page's methods", () => {
  it("orders known methods first, the others in locale order, each once", () => {
    expect(orderedMethods(["zeta", "credential", "apple", "github", "google", "apple"])).toEqual([
      "google",
      "apple",
      "credential",
      "github",
      "zeta",
    ]);
  });

  const both = "GoogleとAppleのどちらからでもログインできます。";
  const relay = "Appleの「メールを非公開」でログインしています。Googleでログインすると、別のアカウントになります。";
  const googleOnly = "Appleでログインしても、メールアドレスが同じなら同じアカウントになります。";
  const appleOnly = "Googleでログインしても、メールアドレスが同じなら同じアカウントになります。";
  it.each([
    [["google", "apple"], "x@privaterelay.appleid.com", both],
    [["apple"], "  Abc@PrivateRelay.AppleID.com ", relay],
    [["apple", "credential"], "abc@privaterelay.appleid.com", relay],
    [["apple"], "abc@example.com", appleOnly],
    [["apple"], "abc@evilprivaterelay.appleid.com", appleOnly],
    [["apple"], null, appleOnly],
    [["google"], "abc@privaterelay.appleid.com", googleOnly],
    [["google", "credential"], "a@example.com", googleOnly],
    [["credential"], "a@example.com", null],
    [[], null, null],
  ])("%j with %j gives its hint", (methods, email, hint) => expect(signInHint(methods, email)).toBe(hint));

  it.each([
    ["hanako@example.com", "H"],
    ["ñandu@example.com", "Ñ"],
    ["", null],
    [null, null],
  ])("the avatar of %j shows %j", (email, initial) => expect(avatarInitial(email)).toBe(initial));
});
