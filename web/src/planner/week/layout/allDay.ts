// The all-day lane: which entries each day's cell lists, what it shows, and how tall the lane is.

import type { AllDayGoogleEvent, DateText, GoogleEvent, Instant, Task } from "../../../domain/records";
import { ALL_DAY_SHOWN, dayIndexOf, type DayRange } from "./geometry";

export type AllDayEntry = { kind: "task"; task: Task } | { kind: "event"; event: AllDayGoogleEvent };

export interface AllDayCell {
  dayIndex: number;
  /** The day's local midnight; open cells are remembered by it. */
  day: Instant;
  /** Tasks in the order given, then events. */
  entries: AllDayEntry[];
}

export interface AllDayCellView {
  shown: AllDayEntry[];
  hidden: AllDayEntry[];
  /** "他2件" while closed, "閉じる" while open, null without hidden entries. */
  toggleLabel: string | null;
  placeholder: boolean;
}

/** A calendar date read at local midnight; null for text that is not a real date. */
export function parseDateText(text: DateText): Instant | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date.getTime();
}

export function allDayCells(tasks: readonly Task[], googleEvents: readonly GoogleEvent[], range: DayRange): AllDayCell[] {
  const cells: AllDayCell[] = Array.from({ length: range.count }, (_, dayIndex) => ({
    dayIndex,
    day: range.midnights[dayIndex] ?? range.start,
    entries: [],
  }));
  const events: { cell: AllDayCell; entry: AllDayEntry }[] = [];
  for (const task of tasks) {
    if (!task.allDay || task.scheduledStart === undefined) continue;
    cells[dayIndexOf(range, task.scheduledStart)]?.entries.push({ kind: "task", task });
  }
  for (const event of googleEvents) {
    if (!event.allDay) continue;
    const from = parseDateText(event.startDate);
    const to = parseDateText(event.endDateExclusive);
    if (from === null || to === null) continue;
    const first = Math.max(0, dayIndexOf(range, from));
    const end = Math.min(range.count, dayIndexOf(range, to));
    for (let index = first; index < end; index++) {
      const cell = cells[index];
      if (cell) events.push({ cell, entry: { kind: "event", event } });
    }
  }
  for (const { cell, entry } of events) cell.entries.push(entry);
  return cells;
}

export function overflowToggleLabel(hiddenCount: number, open: boolean): string | null {
  if (hiddenCount <= 0) return null;
  return open ? "閉じる" : `他${hiddenCount}件`;
}

export function allDayCellView(cell: AllDayCell, open: boolean, pendingAllDayDay: Instant | null): AllDayCellView {
  const hidden = cell.entries.slice(ALL_DAY_SHOWN);
  return {
    shown: cell.entries.slice(0, ALL_DAY_SHOWN),
    hidden,
    toggleLabel: overflowToggleLabel(hidden.length, open),
    placeholder: pendingAllDayDay === cell.day,
  };
}

/** Columns in view: [first, end), both within [0, count]. */
export function visibleColumns(
  scrollLeft: number,
  visibleWidth: number,
  columnWidth: number,
  count: number,
  gutterWidth = 44,
): { first: number; end: number } {
  const clamp = (value: number) => Math.min(count, Math.max(0, value));
  const first = clamp(Math.floor(scrollLeft / columnWidth));
  const end = clamp(Math.ceil((scrollLeft + Math.max(0, visibleWidth - gutterWidth)) / columnWidth));
  return { first, end: Math.max(first, end) };
}

/** What a visible cell measured: its padding, its shown entries and placeholder, the widest margin between them. */
export interface CellMeasure {
  hasToggle: boolean;
  verticalPadding: number;
  entryHeights: readonly number[];
  largestMargin: number;
}

/** The lane is one hour high once any visible cell overflows, else as tall as its fullest cell needs. */
export function allDayLaneHeight(cells: readonly CellMeasure[], minimum: number, pixelsPerHour: number): number {
  let largest = 0;
  for (const cell of cells) {
    if (cell.hasToggle) return pixelsPerHour;
    const entries = cell.entryHeights.length;
    const need = cell.verticalPadding + cell.entryHeights.reduce((sum, height) => sum + height, 0) + Math.max(0, entries - 1) * cell.largestMargin;
    largest = Math.max(largest, need);
  }
  return Math.min(pixelsPerHour, Math.max(minimum, largest));
}
