// Actual work against the plan: the one running span, span lengths, and how long tasks took
// against their planned length.

import type { Id, Instant, Task, WorkSpan } from "./records";

const MINUTE_MS = 60_000;
export const HINT_PERIOD_DAYS = 90;

/** The user's running span, if any (the backend keeps at most one). */
export function runningSpan(spans: readonly WorkSpan[]): WorkSpan | undefined {
  return spans.find((span) => span.endedAt === undefined);
}

/**
 * The spans after starting `taskId` at `now`: a span already running on that task goes on, any
 * other running span ends at `now` and a new one opens.
 */
export function startSpan(spans: readonly WorkSpan[], taskId: Id, now: Instant, newId: Id): WorkSpan[] {
  const running = runningSpan(spans);
  if (running?.taskId === taskId) return [...spans];
  const ended = stopSpan(spans, now);
  return [...ended, { _id: newId, taskId, startedAt: now, createdAt: now, updatedAt: now }];
}

/** The spans after stopping at `now`; a span that would end before it began ends where it began. */
export function stopSpan(spans: readonly WorkSpan[], now: Instant): WorkSpan[] {
  return spans.map((span) =>
    span.endedAt === undefined ? { ...span, endedAt: Math.max(span.startedAt, now), updatedAt: now } : span,
  );
}

/** Where a span ends for drawing and sums: a running span grows with the clock. */
export function spanEnd(span: WorkSpan, now: Instant): Instant {
  return span.endedAt ?? Math.max(span.startedAt, now);
}

export function spanMinutes(span: WorkSpan, now: Instant): number {
  return (spanEnd(span, now) - span.startedAt) / MINUTE_MS;
}

/** Minutes a running span has run, whole, for the title bar. */
export function runningMinutes(span: WorkSpan, now: Instant): number {
  return Math.floor(spanMinutes(span, now));
}

export function spansByTask(spans: readonly WorkSpan[]): Map<Id, WorkSpan[]> {
  const byTask = new Map<Id, WorkSpan[]>();
  for (const span of spans) {
    const list = byTask.get(span.taskId);
    if (list) list.push(span);
    else byTask.set(span.taskId, [span]);
  }
  for (const list of byTask.values()) list.sort((a, b) => a.startedAt - b.startedAt);
  return byTask;
}

/** A task's own spans and those of the tasks it continues: a carried chain is one piece of work. */
function chainMinutes(task: Task, tasks: ReadonlyMap<Id, Task>, byTask: ReadonlyMap<Id, WorkSpan[]>, now: Instant): number {
  let minutes = 0;
  const seen = new Set<Id>();
  for (let link: Task | undefined = task; link && !seen.has(link._id); link = link.continuedFromTaskId ? tasks.get(link.continuedFromTaskId) : undefined) {
    seen.add(link._id);
    for (const span of byTask.get(link._id) ?? []) minutes += spanMinutes(span, now);
  }
  return minutes;
}

export interface PlanAgainstActual {
  plannedMin: number;
  actualMin: number;
  /** Tasks that had both a planned length and actual work. */
  count: number;
}

export interface PlanRow extends PlanAgainstActual {
  /** The local midnight of the day the tasks were completed. */
  day: Instant;
  categoryId?: Id;
}

/**
 * Completed tasks with a planned length and actual work, summed per completion day and category.
 * `dayOf` gives the local midnight of an instant. Rows come by day, then by category id
 * (uncategorised first).
 */
export function planAgainstActual(
  completed: readonly Task[],
  allTasks: readonly Task[],
  spans: readonly WorkSpan[],
  dayOf: (instant: Instant) => Instant,
  now: Instant,
): PlanRow[] {
  const tasks = new Map(allTasks.map((task) => [task._id, task]));
  for (const task of completed) tasks.set(task._id, task);
  const byTask = spansByTask(spans);
  const rows = new Map<string, PlanRow>();
  for (const task of completed) {
    if (task.status !== "done" || task.completedAt === undefined || task.durationMin === undefined || task.allDay) continue;
    const actualMin = chainMinutes(task, tasks, byTask, now);
    if (actualMin <= 0) continue;
    const day = dayOf(task.completedAt);
    const key = `${day}/${task.categoryId ?? ""}`;
    let row = rows.get(key);
    if (!row) {
      row = { day, plannedMin: 0, actualMin: 0, count: 0 };
      if (task.categoryId !== undefined) row.categoryId = task.categoryId;
      rows.set(key, row);
    }
    row.plannedMin += task.durationMin;
    row.actualMin += actualMin;
    row.count += 1;
  }
  return [...rows.values()].sort((a, b) => a.day - b.day || (a.categoryId ?? "").localeCompare(b.categoryId ?? ""));
}

export function totalOf(rows: readonly PlanAgainstActual[]): PlanAgainstActual {
  return rows.reduce((sum, row) => ({
    plannedMin: sum.plannedMin + row.plannedMin,
    actualMin: sum.actualMin + row.actualMin,
    count: sum.count + row.count,
  }), { plannedMin: 0, actualMin: 0, count: 0 });
}

/**
 * Actual time against planned time as a signed whole percentage (+25 took a quarter longer);
 * undefined without anything planned. The average is weighted by length: a long task that
 * overran counts more than a short one.
 */
export function overrunPercent(sum: PlanAgainstActual): number | undefined {
  if (sum.count === 0 || sum.plannedMin <= 0) return undefined;
  return Math.round((sum.actualMin / sum.plannedMin - 1) * 100);
}

export function overrunText(percent: number): string {
  if (percent === 0) return "見積もりどおり";
  return percent > 0 ? `見積もりより平均 ${percent}% 長い` : `見積もりより平均 ${-percent}% 短い`;
}

/**
 * How tasks of `categoryId` (undefined: uncategorised) completed in the last 90 days took
 * against their plan, or undefined when none had both a plan and actual work.
 */
export function categoryHint(
  categoryId: Id | undefined,
  allTasks: readonly Task[],
  spans: readonly WorkSpan[],
  now: Instant,
): { percent: number; count: number } | undefined {
  const since = now - HINT_PERIOD_DAYS * 86_400_000;
  const completed = allTasks.filter((task) => task.categoryId === categoryId && task.completedAt !== undefined && task.completedAt >= since);
  const sum = totalOf(planAgainstActual(completed, allTasks, spans, () => 0, now));
  const percent = overrunPercent(sum);
  return percent === undefined ? undefined : { percent, count: sum.count };
}
