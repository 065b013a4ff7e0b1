// Pure rules of the Google event source: the fetched range, the request key, which errors are
// worth another attempt, and the custom calendar pictures.

import { BackendError } from "../../backend/protocol";
import { localMidnight } from "../../domain/localDays";
import type { CalendarOverview, FailedCalendar, GoogleEvent, Instant } from "../../domain/records";

const DAY_MS = 86_400_000;
export const DAYS_BEFORE = 14;
export const DAYS_AFTER = 42;
export const REFRESH_EVERY_MS = 900_000;
/** The icon of a calendar without one of its own. */
export const DEFAULT_CALENDAR_EMOJI = "spiral-calendar";
export const LOAD_FAILED = "Googleカレンダーを読み込めませんでした";
/** The provider of a calendar subscribed to by address, in its events and failures. */
export const PUBLISHED_CALENDAR = "publishedCalendar";

export interface EventRange {
  timeMin: Instant;
  timeMax: Instant;
}

/** From 14 days before the anchor's local midnight to 42 days after it. */
export function eventRange(anchor: Instant): EventRange {
  const start = localMidnight(anchor);
  return { timeMin: start - DAYS_BEFORE * DAY_MS, timeMax: start + DAYS_AFTER * DAY_MS };
}

/** The connections' revisions in list order; empty before the overview arrives. */
export function revisionKey(overview: CalendarOverview | undefined): string {
  return overview ? overview.connections.map((connection) => String(connection.revision)).join(",") : "";
}

export function requestKey(range: EventRange, revisions: string): string {
  return `${range.timeMin}-${range.timeMax}-${revisions}`;
}

const CASELESS_PATTERNS = [
  "invalid_grant",
  "insufficient authentication scopes",
  "insufficient_scope",
  "access_token_scope_insufficient",
  "invalid calendar range",
  "calendar range must not exceed",
];
const EXACT_PATTERNS = ["カレンダーの権限が不足"];

// Refusals that no later attempt changes.
const FINAL_CODES = new Set(["reauth_required", "invalid_argument", "not_configured", "not_authenticated"]);

// Google's own words travel in the refusal's English message.
function messageOf(reason: unknown): string {
  if (reason instanceof BackendError) return reason.serverMessage;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/** False for errors that another attempt cannot cure: refused grants, missing scopes, bad ranges. */
export function isRetryableCalendarError(reason: unknown): boolean {
  if (reason instanceof BackendError && reason.code !== undefined && FINAL_CODES.has(reason.code)) return false;
  const message = messageOf(reason);
  const lower = message.toLowerCase();
  if (CASELESS_PATTERNS.some((pattern) => lower.includes(pattern))) return false;
  return !EXACT_PATTERNS.some((pattern) => message.includes(pattern));
}

/** The calendars a fetch could not read, by name and account, for the load notice. */
export function failedCalendarsText(failed: readonly FailedCalendar[]): string {
  return failed.map((calendar) => `${calendar.calendarName} (${calendar.connectionName})`).join("、");
}

/** The load notice's heading: Google is named only when a Google calendar is among those that failed. */
export function loadFailedHeading(failed: readonly FailedCalendar[]): string {
  const publishedOnly = failed.length > 0 && failed.every((calendar) => calendar.details?.provider === PUBLISHED_CALENDAR);
  return publishedOnly ? "カレンダーを読み込めませんでした" : LOAD_FAILED;
}

/** A fetch's events, with the last events of the calendars it could not read kept on screen. */
export function mergeFetchedEvents(previous: readonly GoogleEvent[], fetched: readonly GoogleEvent[], failed: readonly FailedCalendar[]): GoogleEvent[] {
  const failing = (event: GoogleEvent) => failed.some((calendar) => calendar.connectionId === event.connectionId && calendar.calendarId === event.calendarId);
  return [...fetched, ...previous.filter(failing)];
}

/** What the page shows for a failed fetch. */
export function loadErrorText(reason: unknown): string {
  const message = reason instanceof Error ? reason.message : typeof reason === "string" ? reason : "";
  return message !== "" ? message : LOAD_FAILED;
}

/** The published calendars' part of the request key: it changes when one is added, removed, hidden or restyled. */
export function subscriptionKey(subscriptions: readonly SubscribedCalendarLook[]): string {
  return subscriptions
    .map((entry) => [entry._id, entry.visible ? 1 : 0, entry.displayName ?? "", entry.displayColor ?? "", entry.emoji ?? ""].join(":"))
    .join(",");
}

/** What the planner takes of a published calendar: its id (the events' `calendarId`) and its look. */
export interface SubscribedCalendarLook {
  _id: string;
  visible: boolean;
  displayName?: string;
  displayColor?: string;
  emoji?: string;
  emojiSvg?: string;
}

export function calendarEmojiSvgs(
  overview: CalendarOverview | undefined,
  subscriptions: readonly SubscribedCalendarLook[] = [],
): ReadonlyMap<string, string> {
  const found = new Map<string, string>();
  for (const subscription of subscriptions) {
    if (subscription.emojiSvg) found.set(subscription._id, subscription.emojiSvg);
  }
  for (const connection of overview?.connections ?? []) {
    for (const calendar of connection.calendars) {
      if (calendar.emojiSvg) found.set(calendar.googleCalendarId, calendar.emojiSvg);
    }
  }
  return found;
}
