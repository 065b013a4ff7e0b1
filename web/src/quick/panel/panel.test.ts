import { describe, expect, it } from "vitest";
import { afterQuickPrefill, type PrefillState } from "./prefill";
import { dragPosition, snapLine, startsDrag, toLogical } from "./snap";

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
