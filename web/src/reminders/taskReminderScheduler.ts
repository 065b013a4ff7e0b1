// Posts the task, block and event reminders while it lives. Every change of its inputs restarts the
// computation; the set of fired keys stays for the scheduler's whole life.

import type { TaskReminderSettings } from "../prefs";
import { reminderCandidates, type ReminderEvent, type ReminderTask, type RunningWork, type TimeFormatter } from "./candidates";
import { DUE_SLACK_MS, SingleTimer, waitFor, type SchedulerClock } from "./timers";

/** A reminder missed by more than this is dropped without a notification. */
export const LATE_LIMIT_MS = 120_000;

export interface TaskReminderInputs {
  settings: TaskReminderSettings;
  /** Undefined while the task list has not loaded. */
  tasks: readonly ReminderTask[] | undefined;
  events: readonly ReminderEvent[];
  formatTime: TimeFormatter;
  running?: RunningWork | undefined;
}

export interface ReminderPoster {
  /** Started without waiting for the answer. */
  ensurePermission(): void;
  post(title: string, body: string): Promise<void>;
}

export class TaskReminderScheduler {
  private readonly fired = new Set<string>();
  private readonly timer: SingleTimer;
  private inputs: TaskReminderInputs | null = null;
  // Posts of one tick start in order, each after its own permission check.
  private posting: Promise<void> = Promise.resolve();

  constructor(
    private readonly clock: SchedulerClock,
    private readonly poster: ReminderPoster,
  ) {
    this.timer = new SingleTimer(clock);
  }

  restart(inputs: TaskReminderInputs): void {
    this.timer.cancel();
    this.inputs = inputs;
    const { settings, tasks } = inputs;
    const overrun = settings.overrunEnabled && inputs.running !== undefined;
    if ((!settings.startEnabled && !settings.endEnabled && !overrun) || tasks === undefined) return;
    this.poster.ensurePermission();
    this.tick();
  }

  stop(): void {
    this.timer.cancel();
    this.inputs = null;
  }

  hasFired(key: string): boolean {
    return this.fired.has(key);
  }

  private tick(): void {
    const inputs = this.inputs;
    if (!inputs || inputs.tasks === undefined) return;
    const candidates = reminderCandidates(inputs.tasks, inputs.events, inputs.settings, inputs.formatTime, inputs.running);
    const now = this.clock.now();
    let earliest: number | null = null;
    for (const candidate of candidates) {
      if (this.fired.has(candidate.key)) continue;
      if (candidate.fireAt <= now + DUE_SLACK_MS) {
        if (candidate.fireAt >= now - LATE_LIMIT_MS) {
          const { title, body } = candidate;
          this.posting = this.posting.then(() => this.poster.post(title, body)).catch(() => undefined);
        }
        this.fired.add(candidate.key);
      } else if (earliest === null) {
        earliest = candidate.fireAt;
      }
    }
    if (earliest !== null) this.timer.arm(waitFor(earliest, this.clock.now()), () => this.tick());
  }
}
