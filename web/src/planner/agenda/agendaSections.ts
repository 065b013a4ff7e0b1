// The agenda list as plain data: which tasks go into which section, in which order, with what time text.

import type { Board } from "../../domain/board";
import { localMidnight } from "../../domain/localDays";
import type { Category, Id, Instant, Task } from "../../domain/records";
import { displayedStatus, isOverdue, tasksById } from "../../domain/taskRules";
import { formatInstantTime, type TimeFormat } from "../../prefs";
import { chainLabels } from "../week/layout";

export type CategoryFilter = "all" | Id;

export interface AgendaRow {
  task: Task;
  time: string;
  overdue: boolean;
  done: boolean;
  carried: boolean;
  /** Badge texts: "持ち越し6/14 9:00" (or "続き…" once the chain is done) and "6/12 9:00の続き". */
  continuedTo: string | null;
  continuedFrom: string | null;
}

export interface AgendaSection {
  key: string;
  kind: "overdue" | "day" | "unscheduled";
  heading: string;
  rows: AgendaRow[];
  /** Width of the time column in px. */
  timeWidth: number;
}

const WEEKDAY_LETTERS = "日月火水木金土";

function monthDay(instant: Instant): string {
  const date = new Date(instant);
  return `${date.getMonth() + 1}/${date.getDate()}`;
}

export function dayHeading(day: Instant, today: Instant): string {
  const heading = `${monthDay(day)} (${WEEKDAY_LETTERS[new Date(day).getDay()]})`;
  return day === today ? `今日 · ${heading}` : heading;
}

/** A filter whose category is gone counts as "all". */
export function effectiveFilter(filter: CategoryFilter, categories: readonly Category[]): CategoryFilter {
  return filter === "all" || categories.some((category) => category._id === filter) ? filter : "all";
}

export function agendaSections(
  board: Board,
  filter: CategoryFilter,
  categories: readonly Category[],
  now: Instant,
  format: TimeFormat,
): AgendaSection[] {
  const active = effectiveFilter(filter, categories);
  const passes = (task: Task) => active === "all" || task.categoryId === active;
  const byId = tasksById(board.all);
  const today = localMidnight(now);
  const twelveHour = format === "12h";
  const startText = (task: Task) => (task.allDay ? "終日" : formatInstantTime(task.scheduledStart!, format));
  const row = (task: Task, time: string, overdue: boolean): AgendaRow => {
    const status = displayedStatus(task, byId);
    const chain = chainLabels(task, byId, format);
    return {
      task,
      time,
      overdue,
      done: status === "done",
      carried: status === "carried",
      continuedTo: chain.to === null ? null : `${status === "carried" ? "持ち越し" : "続き"}${chain.to}`,
      continuedFrom: chain.from === null ? null : `${chain.from}の続き`,
    };
  };

  const dated = [...board.scheduled, ...board.overdue]
    .filter((task) => task.scheduledStart !== undefined && passes(task))
    .sort((a, b) => a.scheduledStart! - b.scheduledStart!);

  const overdue: Task[] = [];
  const days = new Map<Instant, Task[]>();
  for (const task of dated) {
    const start = task.scheduledStart!;
    if (isOverdue(task, now) || (task.status === "open" && start < today)) overdue.push(task);
    else if (start >= today) {
      const day = localMidnight(start);
      days.set(day, [...(days.get(day) ?? []), task]);
    }
    // A finished task of a past day is not listed.
  }

  const sections: AgendaSection[] = [];
  if (overdue.length > 0) {
    const notToday = (task: Task) => localMidnight(task.scheduledStart!) !== today;
    const wide = overdue.some(notToday);
    sections.push({
      key: "overdue",
      kind: "overdue",
      heading: "期限切れ",
      rows: overdue.map((task) => row(task, notToday(task) ? `${monthDay(task.scheduledStart!)} ${startText(task)}` : startText(task), true)),
      timeWidth: wide ? (twelveHour ? 112 : 80) : twelveHour ? 64 : 40,
    });
  }
  for (const [day, tasks] of days) {
    sections.push({
      key: `day:${day}`,
      kind: "day",
      heading: dayHeading(day, today),
      rows: tasks.map((task) => row(task, startText(task), false)),
      timeWidth: twelveHour ? 64 : 40,
    });
  }
  const unscheduled = board.inbox.filter(passes);
  if (unscheduled.length > 0) {
    sections.push({
      key: "unscheduled",
      kind: "unscheduled",
      heading: "時間未指定",
      rows: unscheduled.map((task) => row(task, "–", false)),
      timeWidth: twelveHour ? 64 : 40,
    });
  }
  return sections;
}
