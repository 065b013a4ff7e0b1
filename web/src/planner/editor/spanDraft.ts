// A work span as the editor's time fields hold it: the start's day, the start and end times, and the
// days from the start's day to the end's (as the schedule's fields); a running span has no end.

import type { DateText, Instant, TimeOfDay, WorkSpan } from "../../domain/records";
import { addDays, dateTextOf, localInstant, timeOfInstant } from "../fields/localDates";
import { shownEndDays } from "../fields/timeRange";

export interface SpanDraft {
  dateStr: DateText;
  startTime: TimeOfDay;
  /** Empty while the span runs. */
  endTime: TimeOfDay;
  endDays: number;
}

const DAY_MS = 86_400_000;
const MINUTE_MS = 60_000;

export function spanDraftOf(span: WorkSpan): SpanDraft {
  const dateStr = dateTextOf(span.startedAt);
  if (span.endedAt === undefined) return { dateStr, startTime: timeOfInstant(span.startedAt), endTime: "", endDays: 0 };
  // Calendar days between the two local dates (rounded, as a day may have 23 or 25 hours).
  const endDays = Math.round(((localInstant(dateTextOf(span.endedAt)) ?? 0) - (localInstant(dateStr) ?? 0)) / DAY_MS);
  return { dateStr, startTime: timeOfInstant(span.startedAt), endTime: timeOfInstant(span.endedAt), endDays };
}

/**
 * The days from the start's day to the end's, as the fields show them. An end at or before the
 * start runs past midnight, as in the schedule's fields, except an end at the start's own minute on
 * the same day: a span stopped within the minute it started, which lasts no time rather than a day.
 */
export function spanEndDays(draft: SpanDraft): number {
  if (draft.endDays === 0 && draft.endTime === draft.startTime) return 0;
  return shownEndDays(draft);
}

export type SpanTimes = { startedAt: Instant; endedAt?: Instant };

/**
 * The instants the draft stands for, or null for a date or time that does not read. The times are
 * whole minutes, so a field left as it was keeps the span's own instant (its seconds included).
 */
export function spanTimesOf(draft: SpanDraft, span: WorkSpan): SpanTimes | null {
  const opened = spanDraftOf(span);
  const sameStart = draft.dateStr === opened.dateStr && draft.startTime === opened.startTime;
  const startedAt = sameStart ? span.startedAt : localInstant(draft.dateStr, draft.startTime);
  if (startedAt === null) return null;
  if (span.endedAt === undefined) return { startedAt };
  const sameEnd = sameStart && draft.endTime === opened.endTime && draft.endDays === opened.endDays;
  if (sameEnd) return { startedAt, endedAt: span.endedAt };
  // The end is read on its own day, so a clock change between the two counts as it happened.
  const endedAt = localInstant(addDays(draft.dateStr, spanEndDays(draft)), draft.endTime);
  // An end typed at the start's own minute is the start (its seconds may lie past that minute).
  return endedAt === null ? null : { startedAt, endedAt: Math.max(endedAt, startedAt) };
}

/** An ended span's minutes as its shown times give them (whole minutes, the seconds dropped). */
export function shownSpanMinutes(span: WorkSpan & { endedAt: Instant }): number {
  return Math.floor(span.endedAt / MINUTE_MS) - Math.floor(span.startedAt / MINUTE_MS);
}
