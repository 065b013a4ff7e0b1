import { useMemo } from "react";
import { skip, useQuery } from "../backend/react";
import type { Instant, WorkSpan } from "../domain/records";
import { runningSpan } from "../domain/workSpans";
import { useMinuteClock } from "../planner/frame/minuteClock";

const NO_SPANS: readonly WorkSpan[] = [];
const DAY_MS = 86_400_000;
// The working set holds spans started in the last 90 days; a span lasts at most a week, so it holds
// every span reaching into a range that begins a week inside that edge.
const WORKING_SET_COVERS_MS = (90 - 7) * DAY_MS;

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
 * Spans reaching into `[from, to)`: the working set where it covers the range, otherwise the
 * range's own spans from `workSpans.window` (a running one up to now).
 */
export function useWorkSpansIn(from: Instant, to: Instant): readonly WorkSpan[] | undefined {
  const { spans, isLoading, now } = useWorkSpans();
  const covered = from >= now - WORKING_SET_COVERS_MS;
  const window = useQuery<WorkSpan[]>("workSpans.window", covered ? skip : { from, to });
  if (covered) return isLoading ? undefined : spans;
  return window;
}
