import { describe, expect, it } from "vitest";
import { frameShortcut } from "./keyboard";
import { msToNextMinute } from "./minuteClock";
import { closeOnce } from "./ModalDialog";
import { revealRequestFor } from "./revealRequest";
import { makeToast, showToast } from "./toasts";

describe("frame services", () => {
  it.each([
    [{ key: "n", metaKey: true, ctrlKey: false }, "new-task"],
    [{ key: "n", metaKey: false, ctrlKey: true }, "new-task"],
    [{ key: ",", metaKey: true, ctrlKey: false }, "settings"],
    [{ key: "N", metaKey: true, ctrlKey: false }, null],
    [{ key: "n", metaKey: false, ctrlKey: false }, null],
    [{ key: "m", metaKey: true, ctrlKey: false }, null],
  ])("%j is %s", (event, expected) => expect(frameShortcut(event)).toBe(expected));

  it.each([
    [0, 60_000],
    [1, 59_999],
    [59_999, 1],
    [Date.UTC(2025, 0, 1, 8, 30, 15), 45_000],
  ])("from %i the next minute is %i ms away", (now, wait) => expect(msToNextMinute(now)).toBe(wait));

  it("closes a dialog once, after the delay", () => {
    const scheduled: [() => void, number][] = [];
    let closed = 0;
    const close = closeOnce(() => closed++, 300, ((callback: () => void, ms: number) => {
      scheduled.push([callback, ms]);
      return 0;
    }) as unknown as typeof setTimeout);
    close();
    close();
    expect(scheduled.map(([, ms]) => ms)).toEqual([300]);
    scheduled[0]![0]();
    expect(closed).toBe(1);
  });

  it("asks the calendar to reveal only tasks with a start, with a new nonce each time", () => {
    expect(revealRequestFor({ _id: "a" }, 3)).toBeNull();
    expect(revealRequestFor({ _id: "a", scheduledStart: 5 }, 3)).toEqual({ scheduledStart: 5, id: "a", nonce: 4 });
  });

  it("replaces a toast of the same id in place and makes sticky toasts dismissible", () => {
    const first = makeToast({ message: "a" }, "toast:1", 1);
    const second = makeToast({ message: "b", durationMs: null }, "sync", 2);
    const again = makeToast({ message: "b2", variant: "error" }, "sync", 3);
    const list = showToast(showToast(showToast([first], second), makeToast({ message: "c" }, "toast:2", 4)), again);
    expect(list.map((toast) => `${toast.id}:${toast.message}`)).toEqual(["toast:1:a", "sync:b2", "toast:2:c"]);
    expect(first).toMatchObject({ variant: "info", durationMs: 5000, dismissible: false });
    expect(second).toMatchObject({ durationMs: null, dismissible: true });
  });
});
