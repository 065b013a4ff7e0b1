// The activity list: which stretch of full records to load, and how they are grouped for display.

import type { Instant, Task } from "../../domain/records";
import type { Graph } from "./graph";
import { matchesFilter, type CategoryFilter } from "./graph";
import { addLocalDays } from "../../domain/localDays";
import { dayKey, periodEnd, type PeriodBounds } from "./period";

export const MONTHS_STEP = 3;

export interface ActivityMonthKey {
  /** "2025-3". */
  key: string;
  /** Local midnight of the month's first day. */
  start: Instant;
}

/** The months that have completions in the graph, newest first. */
export function monthsWithEntries(graph: Pick<Graph, "days">): ActivityMonthKey[] {
  const months: ActivityMonthKey[] = [];
  for (let index = graph.days.length - 1; index >= 0; index--) {
    const day = graph.days[index];
    if (!day || day.count === 0) continue;
    const date = new Date(day.start);
    const key = `${date.getFullYear()}-${date.getMonth() + 1}`;
    if (months.at(-1)?.key !== key) months.push({ key, start: new Date(date.getFullYear(), date.getMonth(), 1).getTime() });
  }
  return months;
}

export type Range = {
  from: Instant;
  to: Instant;
};

/**
 * The selected day alone, or the `shown` newest months with entries up to the period's end. The
 * oldest month's start is held to the period's start, so the list never reaches past the graph.
 */
export function activityRange(bounds: PeriodBounds, months: readonly ActivityMonthKey[], shown: number, selectedDay: Instant | null): Range {
  if (selectedDay !== null) return { from: selectedDay, to: addLocalDays(selectedDay, 1) };
  const oldest = months[Math.min(shown, months.length) - 1];
  return { from: oldest ? Math.max(bounds.from, oldest.start) : bounds.from, to: periodEnd(bounds) };
}

export interface ActivityEntry {
  task: Task;
  /** When it was completed: `completedAt`, or `updatedAt` for records without one. */
  at: Instant;
}

export interface ActivityDay {
  key: string;
  start: Instant;
  entries: ActivityEntry[];
}

export interface ActivityMonth {
  key: string;
  year: number;
  month: number;
  days: ActivityDay[];
}

export function completionMoment(task: Task): Instant {
  return task.completedAt ?? task.updatedAt;
}

/** Newest first, grouped by month and then by day. */
export function groupActivity(tasks: readonly Task[], filter: CategoryFilter): ActivityMonth[] {
  const entries = tasks
    .filter((task) => matchesFilter(task.categoryId, filter))
    .map((task) => ({ task, at: completionMoment(task) }))
    .sort((a, b) => b.at - a.at);
  const months: ActivityMonth[] = [];
  for (const entry of entries) {
    const date = new Date(entry.at);
    const year = date.getFullYear();
    const month = date.getMonth() + 1;
    const monthKey = `${year}-${month}`;
    let group = months.at(-1);
    if (group?.key !== monthKey) {
      group = { key: monthKey, year, month, days: [] };
      months.push(group);
    }
    const key = dayKey(entry.at);
    let day = group.days.at(-1);
    if (day?.key !== key) {
      day = { key, start: new Date(year, month - 1, date.getDate()).getTime(), entries: [] };
      group.days.push(day);
    }
    day.entries.push(entry);
  }
  return months;
}

const WEEKDAY_LETTERS = "日月火水木金土";

/** "今日 · 3月7日 (金)" */
export function activityDayHeading(start: Instant, today: Instant): string {
  const date = new Date(start);
  const text = `${date.getMonth() + 1}月${date.getDate()}日 (${WEEKDAY_LETTERS[date.getDay()]})`;
  return start === today ? `今日 · ${text}` : text;
}
