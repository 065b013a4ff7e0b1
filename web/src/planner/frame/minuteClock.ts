import { useSyncExternalStore } from "react";

/** Milliseconds from `now` to the next whole minute (a full minute on the minute itself). */
export function msToNextMinute(now: number): number {
  return 60_000 - (((now % 60_000) + 60_000) % 60_000);
}

// One clock for the whole document: every view, bar and title that grows with time re-renders on
// the same tick instead of each keeping a timer of its own.
const listeners = new Set<() => void>();
let current = Date.now();
let timer: ReturnType<typeof setTimeout> | undefined;

function tick() {
  clearTimeout(timer);
  current = Date.now();
  timer = setTimeout(tick, msToNextMinute(current));
  for (const listener of listeners) listener();
}

function onVisible() {
  if (document.visibilityState === "visible") tick();
}

function subscribe(listener: () => void): () => void {
  if (listeners.size === 0) {
    // Idle since the last subscriber left: read the time afresh (React re-reads it after subscribing).
    current = Date.now();
    timer = setTimeout(tick, msToNextMinute(current));
    window.addEventListener("focus", tick);
    document.addEventListener("visibilitychange", onVisible);
  }
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
    if (listeners.size > 0) return;
    clearTimeout(timer);
    timer = undefined;
    window.removeEventListener("focus", tick);
    document.removeEventListener("visibilitychange", onVisible);
  };
}

function snapshot(): number {
  // With nobody subscribed the clock does not tick: a first render after a long idle reads afresh.
  if (listeners.size === 0 && Math.abs(Date.now() - current) >= 60_000) current = Date.now();
  return current;
}

/** The time, re-read on every whole minute and at once when the window comes back. */
export function useMinuteClock(): number {
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}
