// The clock and the one-shot timers the schedulers use; tests drive their own.

export interface SchedulerClock {
  now(): number;
  setTimeout(run: () => void, delayMs: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: SchedulerClock = {
  now: () => Date.now(),
  setTimeout: (run, delayMs) => window.setTimeout(run, delayMs),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

/** No scheduler sleeps longer than this, so that a sleep of the machine or a clock change is noticed. */
export const MAX_WAIT_MS = 20 * 60_000;
/** A moment this close ahead counts as due. */
export const DUE_SLACK_MS = 500;

export function waitFor(moment: number, now: number): number {
  return Math.min(Math.max(moment - now, 0), MAX_WAIT_MS);
}

/** Holds at most one pending timer; arming again or cancelling drops the old one. */
export class SingleTimer {
  private handle: unknown = null;

  constructor(private readonly clock: SchedulerClock) {}

  arm(delayMs: number, run: () => void): void {
    this.cancel();
    this.handle = this.clock.setTimeout(() => {
      this.handle = null;
      run();
    }, delayMs);
  }

  cancel(): void {
    if (this.handle === null) return;
    this.clock.clearTimeout(this.handle);
    this.handle = null;
  }

  get pending(): boolean {
    return this.handle !== null;
  }
}
