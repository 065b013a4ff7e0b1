import { describe, expect, it } from "vitest";
import { afterQuickPrefill, type PrefillState } from "./prefill";
import type { PanelShell } from "./panelShell";
import { dragPosition, snapLine, startsDrag, toLogical, type Point } from "./snap";
import { runSnapDrag, type DragEvents } from "./snapDrag";

describe("quick-prefill", () => {
  const draft: PrefillState = { captured: false };
  it.each<[string, PrefillState, unknown, PrefillState]>([
    ["a selection replaces the text", draft, "議事録を送る", { prefill: { text: "議事録を送る" }, captured: true }],
    ["a captured selection is not offered again", { prefill: { text: "議事録" }, captured: true }, null, { prefill: { text: "" }, captured: false }],
    ["an empty text counts as none", { prefill: { text: "議事録" }, captured: true }, "", { prefill: { text: "" }, captured: false }],
    ["a typed draft survives", draft, null, draft],
    ["garbage counts as none", draft, { text: 3 }, draft],
  ])("%s", (_, state, payload, expected) => {
    expect(afterQuickPrefill(state, payload)).toEqual(expected);
  });

  it("keeps the very object for a draft, so the form is not reset", () => {
    const state: PrefillState = { prefill: { text: "" }, captured: false };
    expect(afterQuickPrefill(state, null)).toBe(state);
  });
});

describe("drag with snapping", () => {
  const monitor = { x: 0, y: 0, width: 1920, height: 1080 };
  const snap = snapLine(monitor, 720); // 600
  const origin = { x: 500, y: 300 };
  const start = { x: 1000, y: 400 };

  it.each<[string, number, number]>([
    ["31 px left of the line snaps", 600 - 31, 600],
    ["31 px right of the line snaps", 600 + 31, 600],
    ["32 px left does not", 600 - 32, 600 - 32],
    ["32 px right does not", 600 + 32, 600 + 32],
    ["on the line", 600, 600],
  ])("%s", (_, windowX, expected) => {
    const current = { x: start.x + (windowX - origin.x), y: start.y + 250 };
    expect(dragPosition(origin, start, current, snap)).toEqual({ x: expected, y: 550 });
  });

  it("moves freely until the line is known and not at all before the origin is", () => {
    expect(dragPosition(origin, start, { x: 1101, y: 400 }, undefined)).toEqual({ x: 601, y: 300 });
    expect(dragPosition(undefined, start, { x: 1101, y: 400 }, snap)).toBeUndefined();
  });

  it("takes the line from the monitor's logical rectangle", () => {
    const second = toLogical({ x: 3840, y: -200, width: 5120, height: 2880 }, 2);
    expect(second).toEqual({ x: 1920, y: -100, width: 2560, height: 1440 });
    expect(snapLine(second, 720)).toBe(1920 + 920);
  });

  it("starts only with the primary button away from fields", () => {
    const on = (hit: boolean) => ({ closest: () => (hit ? {} : null) });
    expect(startsDrag(0, on(false))).toBe(true);
    expect(startsDrag(0, on(true))).toBe(false);
    expect(startsDrag(2, on(false))).toBe(false);
  });
});

describe("a drag through the shell", () => {
  /** A shell that logs every call; the monitor read waits until `releaseMonitor` is called. */
  function fakeShell() {
    const calls: string[] = [];
    let releaseMonitor: () => void = () => {};
    const monitorRead = new Promise<void>((done) => (releaseMonitor = done));
    const log = (entry: string) => {
      calls.push(entry);
      return Promise.resolve();
    };
    const shell: PanelShell = {
      dismiss: () => log("dismiss"),
      showGuides: () => log("show_guides"),
      hideGuides: () => log("hide_guides"),
      rememberPosition: () => log("remember"),
      scaleFactor: async () => 2,
      outerPosition: async () => ({ x: 1000, y: 600 }),
      outerSize: async () => ({ width: 1440, height: 480 }),
      currentMonitor: async () => {
        await monitorRead;
        return { rect: { x: 0, y: 0, width: 3840, height: 2160 }, scale: 2 };
      },
      setPosition: (p, label) => log(`move ${label ?? "quick"} ${p.x},${p.y}`),
      setSize: (s, label) => log(`size ${label} ${s.width}x${s.height}`),
    };
    return { shell, calls, releaseMonitor: () => releaseMonitor() };
  }

  function pointer() {
    let move: (p: Point) => void = () => {};
    let release: () => void = () => {};
    const events: DragEvents = {
      onMove: (callback) => ((move = callback), () => (move = () => {})),
      onRelease: (callback) => ((release = callback), () => (release = () => {})),
    };
    return { events, move: (p: Point) => move(p), release: () => release() };
  }

  const settle = () => new Promise((done) => setTimeout(done, 0));

  it("places the guides at the snap line, snaps within 31 px and remembers on release", async () => {
    const { shell, calls, releaseMonitor } = fakeShell();
    const input = pointer();
    const finished = runSnapDrag(shell, { x: 100, y: 100 }, input.events);
    releaseMonitor();
    await settle();
    // logical: origin 500,300, width 720, monitor 1920 wide: the line is at 600
    expect(calls).toEqual(["move guides 1200,0", "size guides 1440x2160", "show_guides"]);
    input.move({ x: 100 + 69, y: 120 }); // 569: 31 px off, snaps
    input.move({ x: 100 + 68, y: 120 }); // 568: 32 px off, stays
    input.release();
    await finished;
    expect(calls.slice(3)).toEqual(["move quick 1200,640", "move quick 1136,640", "hide_guides", "move quick 1136,640", "remember"]);
  });

  it("leaves the guides hidden when released before the monitor is known, and a plain click is remembered", async () => {
    const { shell, calls, releaseMonitor } = fakeShell();
    const input = pointer();
    const finished = runSnapDrag(shell, { x: 100, y: 100 }, input.events);
    await settle();
    input.release();
    await finished;
    releaseMonitor();
    await settle();
    expect(calls).toEqual(["hide_guides", "move quick 1000,600", "remember"]);
  });
});
