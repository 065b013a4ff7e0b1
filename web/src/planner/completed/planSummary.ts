// Planned against actual minutes for the completed view: the period's ratio, each category's sums,
// and each day's.

import type { Id, Instant } from "../../domain/records";
import { overrunPercent, overrunText, totalOf, type PlanAgainstActual, type PlanRow } from "../../domain/workSpans";
import { matchesFilter, type CategoryFilter } from "./graph";
import { dayKey } from "./period";

export interface CategoryPlan extends PlanAgainstActual {
  categoryId?: Id;
}

export interface PlanSummary {
  total: PlanAgainstActual;
  /** "見積もりより平均 N% 長い", or null with nothing to compare. */
  ratioText: string | null;
  /** By category: the categories in id order, uncategorised first (as the rows come). */
  byCategory: CategoryPlan[];
  /** By completion day, keyed by `dayKey`. */
  byDay: ReadonlyMap<string, PlanAgainstActual>;
}

function add(sum: PlanAgainstActual, row: PlanAgainstActual): void {
  sum.plannedMin += row.plannedMin;
  sum.actualMin += row.actualMin;
  sum.count += row.count;
}

/** The rows of the category filter, and of one day (a local midnight) when one is chosen. */
export function planSummary(rows: readonly PlanRow[], filter: CategoryFilter, day: Instant | null = null): PlanSummary {
  const shown = rows.filter((row) => matchesFilter(row.categoryId, filter) && (day === null || row.day === day));
  const total = totalOf(shown);
  const percent = overrunPercent(total);
  const categories = new Map<string, CategoryPlan>();
  const days = new Map<string, PlanAgainstActual>();
  for (const row of shown) {
    const categoryKey = row.categoryId ?? "";
    let category = categories.get(categoryKey);
    if (!category) {
      category = { plannedMin: 0, actualMin: 0, count: 0 };
      if (row.categoryId !== undefined) category.categoryId = row.categoryId;
      categories.set(categoryKey, category);
    }
    add(category, row);
    const key = dayKey(row.day);
    let day = days.get(key);
    if (!day) days.set(key, (day = { plannedMin: 0, actualMin: 0, count: 0 }));
    add(day, row);
  }
  const byCategory = [...categories.values()].sort((a, b) => (a.categoryId ?? "").localeCompare(b.categoryId ?? ""));
  return { total, ratioText: percent === undefined ? null : overrunText(percent), byCategory, byDay: days };
}

/** "1時間40分", "45分", "2時間": minutes rounded to whole minutes. */
export function minutesText(minutes: number): string {
  const whole = Math.round(minutes);
  const hours = Math.floor(whole / 60);
  const rest = whole % 60;
  if (hours === 0) return `${rest}分`;
  return `${hours}時間${rest !== 0 ? `${rest}分` : ""}`;
}

/** "予定 1時間 · 実績 1時間40分" */
export function planLine(sum: PlanAgainstActual): string {
  return `予定 ${minutesText(sum.plannedMin)} · 実績 ${minutesText(sum.actualMin)}`;
}
