// The success animation's timeline: from "adding" the ring spins; once "done" arrives it closes,
// fills and draws its check mark, and the host is told when the last step has lingered.

export type ProgressPhase = "idle" | "start" | "spin" | "close" | "fill" | "check";

export interface ProgressTimings {
  appear: number;
  minSpin: number;
  close: number;
  fillAt: number;
  fill: number;
  checkAt: number;
  draw: number;
  linger: number;
  fade: number;
}

export const NORMAL_TIMINGS: ProgressTimings = Object.freeze({
  appear: 200,
  minSpin: 360,
  close: 240,
  fillAt: 160,
  fill: 260,
  checkAt: 380,
  draw: 200,
  linger: 200,
  fade: 180,
});

/** Without motion every step is immediate, but the check mark still stays a moment before the host closes. */
export const REDUCED_TIMINGS: ProgressTimings = Object.freeze({
  appear: 0,
  minSpin: 0,
  close: 0,
  fillAt: 0,
  fill: 0,
  checkAt: 0,
  draw: 0,
  linger: 500,
  fade: 0,
});

export const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

export type DoneStep = { at: number; phase: "close" | "fill" | "check" } | { at: number; done: true };

/** The steps after "done", in ms from the moment it arrived, given how long the ring has spun. */
export function doneSteps(timings: ProgressTimings, spunMs: number): DoneStep[] {
  const wait = Math.max(0, timings.minSpin - spunMs);
  return [
    { at: wait, phase: "close" },
    { at: wait + timings.fillAt, phase: "fill" },
    { at: wait + timings.checkAt, phase: "check" },
    { at: wait + timings.checkAt + timings.draw + timings.linger, done: true },
  ];
}
