// Posts the daily review. It keeps only the next due moment, advanced from the moment just served,
// so that reviews missed while the machine slept each fire once, in order.

import type { DailyReviewSettings } from "../prefs";
import { nextReview } from "./nextReview";
import type { ReminderPoster } from "./taskReminderScheduler";
import { DUE_SLACK_MS, SingleTimer, waitFor, type SchedulerClock } from "./timers";

export const REVIEW_TITLE = "デイリーレビューの時間です";
export const REVIEW_BODY = "タスクを整理して、明日に備えましょう。";

export class DailyReviewScheduler {
  private readonly timer: SingleTimer;
  private next: number | null = null;

  constructor(
    private readonly clock: SchedulerClock,
    private readonly poster: ReminderPoster,
    private readonly timeZone: () => string,
  ) {
    this.timer = new SingleTimer(clock);
  }

  /** The moment the review is next due; null while none is pending. */
  get nextDue(): number | null {
    return this.next;
  }

  restart(settings: DailyReviewSettings): void {
    this.timer.cancel();
    this.next = null;
    if (!settings.enabled) return;
    const zone = this.timeZone();
    this.poster.ensurePermission();
    this.next = nextReview(settings, this.clock.now(), zone);
    this.arm(settings, zone);
  }

  stop(): void {
    this.timer.cancel();
    this.next = null;
  }

  private arm(settings: DailyReviewSettings, zone: string): void {
    const due = this.next;
    if (due === null) return;
    this.timer.arm(waitFor(due, this.clock.now()), () => {
      if (due <= this.clock.now() + DUE_SLACK_MS) {
        void this.poster.post(REVIEW_TITLE, REVIEW_BODY).catch(() => undefined);
        this.next = nextReview(settings, due, zone);
      }
      this.arm(settings, zone);
    });
  }
}
