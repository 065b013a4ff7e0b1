// The quick-entry shortcut section's state: the current shortcut, the recorder (native through the
// event tap when the program is trusted, else in the document with the global shortcut suspended)
// and the last error. Views read snapshots and call the methods; the native side sits behind
// NativeCommands.

import { DEFAULT_SHORTCUT, type NativeCommands, type ReservedShortcut, type WaylandBinding } from "../shell/native";
import { shortcutFromKeyPress, type KeyPress } from "./shortcutText";

export type RecordingMode = "native" | "document";

export interface ShortcutSectionState {
  current: string;
  /** The shell's message when another program holds the current shortcut. */
  taken: string | null;
  reserved: ReservedShortcut[];
  recording: RecordingMode | null;
  error: string | null;
  captureAvailable: boolean;
  trusted: boolean;
  /** In a Wayland session: where the desktop binds the quick-entry command. */
  wayland: WaylandBinding | null;
  /** The user asked the program to write the desktop's binding and has yet to confirm. */
  confirmingBinding: boolean;
  /** The shortcut the desktop's binding was written with, once it was. */
  bindingWritten: string | null;
}

export type ShortcutCommands = Omit<NativeCommands, "setAuthState">;

export const INITIAL_SHORTCUT_STATE: ShortcutSectionState = Object.freeze({
  current: DEFAULT_SHORTCUT,
  taken: null,
  reserved: [],
  recording: null,
  error: null,
  captureAvailable: false,
  trusted: true,
  wayland: null,
  confirmingBinding: false,
  bindingWritten: null,
});

export function nativeRecordingUsable(state: ShortcutSectionState): boolean {
  return state.captureAvailable && state.trusted;
}

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

export class ShortcutRecorder {
  private snapshot: ShortcutSectionState = INITIAL_SHORTCUT_STATE;
  private readonly listeners = new Set<() => void>();
  private stopListening: (() => void) | null = null;
  private stopPortal: (() => void) | null = null;
  /** A start is on its way: a second press (a fast double click) must not start another. */
  private starting = false;

  /** `onCurrent` hears every shortcut the shell answers as current, for the hints elsewhere. */
  constructor(
    private readonly commands: ShortcutCommands,
    private readonly onCurrent: (shortcut: string) => void = () => {},
  ) {}

  state(): ShortcutSectionState {
    return this.snapshot;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(change: Partial<ShortcutSectionState>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  /** The section opened: read the three values and hear the native recorder. */
  async open(): Promise<void> {
    this.stopListening?.();
    this.stopListening = this.commands.listenForRecording(
      (shortcut) => {
        if (this.snapshot.recording === "native") void this.apply(shortcut);
      },
      () => {
        if (this.snapshot.recording === "native") void this.cancel();
      },
    );
    this.stopPortal?.();
    this.stopPortal = this.commands.listenForPortalChange(() => void this.refreshStatus());
    const [current, status, captureAvailable, trusted] = await Promise.all([
      this.commands.readShortcut(),
      this.commands.shortcutStatus(),
      this.commands.nativeCaptureAvailable(),
      this.commands.accessibilityTrusted(),
    ]);
    this.update({
      current,
      taken: status.taken,
      reserved: status.reserved,
      captureAvailable,
      trusted,
      wayland: status.wayland ?? null,
    });
    this.onCurrent(current);
  }

  /** The portal's binding changed, or its dialog closed: what it bound is read again. */
  async refreshStatus(): Promise<void> {
    const status = await this.commands.shortcutStatus();
    this.update({ taken: status.taken, reserved: status.reserved, wayland: status.wayland ?? null });
  }

  async configurePortal(): Promise<void> {
    try {
      await this.commands.configurePortalShortcut();
      this.update({ error: null });
    } catch (reason) {
      this.update({ error: messageOf(reason) });
    }
  }

  /** The window gained focus: the user may have changed the permission meanwhile. */
  async refreshTrust(): Promise<void> {
    this.update({ trusted: await this.commands.accessibilityTrusted() });
  }

  async start(): Promise<void> {
    if (this.snapshot.recording || this.starting) return;
    this.starting = true;
    try {
      await this.begin();
    } finally {
      this.starting = false;
    }
  }

  private async begin(): Promise<void> {
    this.update({ error: null });
    if (nativeRecordingUsable(this.snapshot)) {
      try {
        await this.commands.beginShortcutRecord();
        this.update({ recording: "native" });
        return;
      } catch {
        // The tap could not start: the notice asks for the permission, the document records instead.
        this.update({ trusted: false });
      }
    }
    await this.commands.suspendShortcut();
    this.update({ recording: "document" });
  }

  /** A key press while recording in the document; answers whether the recording took it. */
  documentKey(press: KeyPress & Pick<KeyboardEvent, "key">): boolean {
    if (this.snapshot.recording !== "document") return false;
    if (press.key === "Escape" || press.code === "Escape") {
      void this.cancel();
      return true;
    }
    const shortcut = shortcutFromKeyPress(press);
    if (shortcut) void this.apply(shortcut);
    return true;
  }

  async apply(shortcut: string): Promise<void> {
    const mode = this.snapshot.recording;
    if (!mode) return;
    this.update({ recording: null });
    try {
      await this.commands.setShortcut(shortcut);
      this.update({ current: shortcut, taken: null, error: null });
      this.onCurrent(shortcut);
    } catch (reason) {
      this.update({ error: messageOf(reason) });
      if (mode === "document") await this.commands.resumeShortcut();
    }
  }

  async cancel(): Promise<void> {
    const mode = this.snapshot.recording;
    if (!mode) return;
    this.update({ recording: null });
    if (mode === "native") await this.commands.cancelShortcutRecord();
    else await this.commands.resumeShortcut();
  }

  async resetToDefault(): Promise<void> {
    try {
      await this.commands.setShortcut(DEFAULT_SHORTCUT);
      this.update({ current: DEFAULT_SHORTCUT, taken: null, error: null });
      this.onCurrent(DEFAULT_SHORTCUT);
    } catch (reason) {
      this.update({ error: messageOf(reason) });
    }
  }

  /** The first step: the page asks before the desktop's settings are touched. */
  askToWriteBinding(): void {
    if (this.snapshot.wayland?.canWrite) this.update({ confirmingBinding: true, error: null });
  }

  dropBinding(): void {
    this.update({ confirmingBinding: false });
  }

  async confirmBinding(): Promise<void> {
    if (!this.snapshot.confirmingBinding) return;
    this.update({ confirmingBinding: false });
    try {
      this.update({ bindingWritten: await this.commands.writeDesktopBinding(), error: null });
    } catch (reason) {
      this.update({ error: messageOf(reason) });
    }
  }

  async requestAccessibility(): Promise<void> {
    this.update({ trusted: await this.commands.requestAccessibility() });
  }

  /** The section closed: a recording under way is cancelled, the native events are no longer heard. */
  async close(): Promise<void> {
    this.stopListening?.();
    this.stopListening = null;
    this.stopPortal?.();
    this.stopPortal = null;
    await this.cancel();
  }
}
