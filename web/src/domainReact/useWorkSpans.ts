import { useMemo } from "react";
import { skip, useQuery } from "../backend/react";
import { boardSourceList, LIVE_LIST_REACH_MS, taskWindowRange } from "../domain/board";
import type { Instant, WorkSpan } from "../domain/records";
import { runningSpan } from "../domain/workSpans";
import { useMinuteClock } from "../planner/frame/minuteClock";

const NO_SPANS: readonly WorkSpan[] = [];

export interface WorkSpansState {
  /** The working set: spans started in the last 90 days, and the running span. */
  spans: readonly WorkSpan[];
  /** The user's one running span, if any. */
  running: WorkSpan | undefined;
  /** The shared minute clock: a running span's end (`spanEnd`) and minutes (`runningMinutes`) at this time. */
  now: Instant;
  isLoading: boolean;
}

/** The live list of the user's work spans (`workSpans.list`), with the minute clock a running span grows by. */
export function useWorkSpans(): WorkSpansState {
  const live = useQuery<WorkSpan[]>("workSpans.list", {});
  const now = useMinuteClock();
  return useMemo(() => {
    const spans = live ?? NO_SPANS;
    return { spans, running: runningSpan(spans), now, isLoading: live === undefined };
  }, [live, now]);
}

/**
 * The working set, and with a visible date beyond its reach the spans of the months around it
 * (the same months the board adds tasks for).
 */
export function useWorkSpansAround(visibleDate: Instant): readonly WorkSpan[] {
  const { spans, now } = useWorkSpans();
  const range = taskWindowRange(visibleDate, now);
  const windowSpans = useQuery<WorkSpan[]>("workSpans.window", range ? { from: range.from, to: range.to } : skip);
  return useMemo(() => boardSourceList(spans, windowSpans), [spans, windowSpans]);
}

/**
 * Spans reaching into `[from, to)`: the working set where it covers the range, otherwise the
 * range's own spans from `workSpans.window` (a running one up to now). Undefined while loading.
 */
export function useWorkSpansIn(from: Instant, to: Instant): readonly WorkSpan[] | undefined {
  const { spans, isLoading, now } = useWorkSpans();
  // A span lasts at most a week, so the working set holds every span reaching in from a week inside its edge.
  const covered = from >= now - LIVE_LIST_REACH_MS;
  const windowSpans = useQuery<WorkSpan[]>("workSpans.window", covered ? skip : { from, to });
  if (covered) return isLoading ? undefined : spans;
  return windowSpans;
}
