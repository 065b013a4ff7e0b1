// The state machine behind GoogleEventSource, free of React: each fetch takes a request number and
// only the latest one may change the state.

import type { CalendarOverview, FailedCalendar, GoogleEvent, Instant, VisibleEvents } from "../../domain/records";
import { eventRange, failedCalendarsText, isRetryableCalendarError, loadErrorText, mergeFetchedEvents, requestKey, revisionKey, type EventRange } from "./eventRules";
import { retryWithDelays, type RetryOptions } from "./retryWithDelays";
import type { InFlightRegistry } from "./sharedInFlight";

export interface EventSourceState {
  events: readonly GoogleEvent[];
  /** The calendars the last fetch could not read; their earlier events stay in `events`. */
  failedCalendars: readonly FailedCalendar[];
  error: string | null;
  loading: boolean;
}

export interface FetchInput {
  enabled: boolean;
  authenticated: boolean;
  overview: CalendarOverview | undefined;
  anchor: Instant;
  /** Published calendars whose events come in the same list: their count and a key that changes with them. */
  subscriptions?: { count: number; key: string };
}

export interface FetcherDeps {
  listVisibleEvents: (range: EventRange) => Promise<VisibleEvents>;
  registry: InFlightRegistry;
  log?: { warn: (...parts: unknown[]) => void; error: (...parts: unknown[]) => void };
  wait?: RetryOptions["wait"];
}

const NO_EVENTS: readonly GoogleEvent[] = [];
const NO_FAILURES: readonly FailedCalendar[] = [];
export const INITIAL_STATE: EventSourceState = { events: NO_EVENTS, failedCalendars: NO_FAILURES, error: null, loading: false };

export class GoogleEventFetcher {
  private state: EventSourceState = INITIAL_STATE;
  private latest = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: FetcherDeps) {}

  current(): EventSourceState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  async fetch(input: FetchInput): Promise<void> {
    const request = ++this.latest;
    if (!input.enabled) {
      this.set(INITIAL_STATE);
      return;
    }
    if (!input.authenticated || !input.overview) return;
    if (input.overview.connections.length === 0 && (input.subscriptions?.count ?? 0) === 0) {
      this.set(INITIAL_STATE);
      return;
    }
    const range = eventRange(input.anchor);
    const log = this.deps.log ?? console;
    this.set({ ...this.state, loading: true });
    try {
      const answer = await this.deps.registry.run(requestKey(range, revisionKey(input.overview) + (input.subscriptions ? `|${input.subscriptions.key}` : "")), () =>
        retryWithDelays(() => this.deps.listVisibleEvents(range), {
          retryable: isRetryableCalendarError,
          onRetry: (reason, retry) => log.warn(`[gcal] 予定の取得をやり直します (${retry} 回目)`, reason),
          ...(this.deps.wait ? { wait: this.deps.wait } : {}),
        }),
      );
      if (request !== this.latest) return;
      const failed = answer.failedCalendars;
      if (failed.length > 0) log.error("[gcal] 予定を取得できなかったカレンダーがあります", failed);
      this.set({
        events: mergeFetchedEvents(this.state.events, answer.events, failed),
        failedCalendars: failed.length > 0 ? failed : NO_FAILURES,
        error: failed.length > 0 ? failedCalendarsText(failed) : null,
        loading: false,
      });
    } catch (reason) {
      if (request !== this.latest) return;
      log.error("[gcal] 予定を取得できませんでした", reason);
      this.set({ ...this.state, error: loadErrorText(reason), loading: false });
    }
  }

  private set(next: EventSourceState): void {
    const same =
      next.events === this.state.events &&
      next.failedCalendars === this.state.failedCalendars &&
      next.error === this.state.error &&
      next.loading === this.state.loading;
    if (same) return;
    this.state = next;
    for (const listener of this.listeners) listener();
  }
}
