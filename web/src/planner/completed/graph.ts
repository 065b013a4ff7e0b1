// The contribution graph: one cell per day of the period, counted from the light completion summary.

import { categoryById, type CategoryMap } from "../../domain/categories";
import type { CompletionMark, Id, Instant } from "../../domain/records";
import { startOfWeek, type WeekStart } from "../../prefs";
import { addLocalDays } from "../../domain/localDays";
import { dayKey, periodEnd, type PeriodBounds } from "./period";

/** "all", "none" (no `categoryId`), or a category's id. */
export type CategoryFilter = "all" | "none" | Id;

/** A completion whose category was deleted still has its id, so "none" leaves it out. */
export function matchesFilter(categoryId: Id | undefined, filter: CategoryFilter): boolean {
  if (filter === "all") return true;
  if (filter === "none") return categoryId === undefined;
  return categoryId === filter;
}

export function filterMarks(marks: readonly CompletionMark[], filter: CategoryFilter): readonly CompletionMark[] {
  return filter === "all" ? marks : marks.filter((mark) => matchesFilter(mark.categoryId, filter));
}

export interface CategoryCount {
  /** Absent for completions without a category. */
  categoryId?: Id;
  count: number;
}

export type Level = 0 | 1 | 2 | 3 | 4;

export interface GraphDay {
  start: Instant;
  key: string;
  count: number;
  /** Largest count first; equal counts keep the order in which they were met. */
  byCategory: CategoryCount[];
  level: Level;
  future: boolean;
  /** Row, counted from the week start. */
  weekday: number;
  /** Column. */
  week: number;
}

export interface MonthLabel {
  week: number;
  /** 1 to 12. */
  month: number;
}

export interface Graph {
  days: GraphDay[];
  weeks: number;
  monthLabels: MonthLabel[];
  total: number;
  max: number;
}

export function levelOf(count: number, max: number): Level {
  if (count === 0 || max === 0) return 0;
  return Math.max(1, Math.min(4, Math.ceil((count * 4) / max))) as Level;
}

/** Index of the last start at or before `at`, or -1. */
function dayIndex(starts: readonly Instant[], at: Instant): number {
  let low = 0;
  let high = starts.length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if ((starts[middle] as Instant) <= at) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found;
}

function monthLabels(days: readonly GraphDay[]): MonthLabel[] {
  const labels: MonthLabel[] = [];
  let previousWeek = -1;
  for (const day of days) {
    if (day.week === previousWeek) continue;
    previousWeek = day.week;
    const month = new Date(day.start).getMonth() + 1;
    if (labels.at(-1)?.month !== month) labels.push({ week: day.week, month });
  }
  const [first, second] = labels;
  if (first && second && second.week - first.week < 3) labels.shift();
  return labels;
}

/** `marks` are already filtered; `today` is the local midnight of the current day. */
export function buildGraph(marks: readonly CompletionMark[], bounds: PeriodBounds, today: Instant, weekStart: WeekStart): Graph {
  const starts: Instant[] = [];
  const days: GraphDay[] = [];
  let k = 0;
  for (let start = startOfWeek(bounds.from, weekStart); start <= bounds.to; start = addLocalDays(start, 1), k++) {
    if (start < bounds.from) continue;
    starts.push(start);
    days.push({
      start,
      key: dayKey(start),
      count: 0,
      byCategory: [],
      level: 0,
      future: start > today,
      weekday: k % 7,
      week: Math.floor(k / 7),
    });
  }

  const end = periodEnd(bounds);
  const perDay: (Map<Id | undefined, number> | undefined)[] = new Array(days.length);
  let total = 0;
  for (const mark of marks) {
    if (mark.at < bounds.from || mark.at >= end) continue;
    const index = dayIndex(starts, mark.at);
    const counts = (perDay[index] ??= new Map());
    counts.set(mark.categoryId, (counts.get(mark.categoryId) ?? 0) + 1);
    total += 1;
  }

  let max = 0;
  days.forEach((day, index) => {
    const counts = perDay[index];
    if (!counts) return;
    for (const [categoryId, count] of counts) {
      day.count += count;
      day.byCategory.push(categoryId === undefined ? { count } : { categoryId, count });
    }
    day.byCategory.sort((a, b) => b.count - a.count);
    max = Math.max(max, day.count);
  });
  for (const day of days) day.level = levelOf(day.count, max);

  const last = days.at(-1);
  return { days, weeks: last ? last.week + 1 : 0, monthLabels: monthLabels(days), total, max };
}

export const NO_CATEGORY_NAME = "カテゴリなし";

/** "3月7日: 4件完了（仕事 3 / カテゴリなし 1）", spoken and shown in the tooltip. */
export function dayLabel(day: Pick<GraphDay, "start" | "count" | "byCategory">, categories: CategoryMap): string {
  const date = new Date(day.start);
  const head = `${date.getMonth() + 1}月${date.getDate()}日`;
  if (day.count === 0) return `${head}: 完了なし`;
  const counted = `${head}: ${day.count}件完了`;
  if (!day.byCategory.some((entry) => entry.categoryId !== undefined)) return counted;
  const parts = day.byCategory.map((entry) => `${categoryById(categories, entry.categoryId)?.name ?? NO_CATEGORY_NAME} ${entry.count}`);
  return `${counted}（${parts.join(" / ")}）`;
}

/** The leading category's colour when it still exists; none means the primary colour. */
export function dayColour(day: Pick<GraphDay, "byCategory">, categories: CategoryMap): string | undefined {
  return categoryById(categories, day.byCategory[0]?.categoryId)?.color;
}

export type TooltipSide = "left" | "right" | "above";

const TOOLTIP_EDGE_PX = 200;

export function tooltipSide(centreX: number, windowWidth: number): TooltipSide {
  if (windowWidth - centreX <= TOOLTIP_EDGE_PX) return "left";
  if (centreX <= TOOLTIP_EDGE_PX) return "right";
  return "above";
}

/** Row labels at Monday, Wednesday and Friday, wherever they fall for the week start. */
export function rowLabels(weekStart: WeekStart): { row: number; text: string }[] {
  return [
    { day: 1, text: "月" },
    { day: 3, text: "水" },
    { day: 5, text: "金" },
  ].map(({ day, text }) => ({ row: (day - weekStart + 7) % 7, text }));
}

const LEVEL_MIX: Record<1 | 2 | 3, number> = { 1: 30, 2: 55, 3: 80 };

/** A CSS fill for a square: the colour mixed in OKLab with the page background, full at level 4. */
export function levelFill(level: Level, colour: string): string {
  if (level === 0) return "color-mix(in srgb, var(--color-base-content) 8%, transparent)";
  if (level === 4) return colour;
  return `color-mix(in oklab, ${colour} ${LEVEL_MIX[level]}%, var(--color-base-100))`;
}
