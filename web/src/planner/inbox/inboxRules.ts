// The inbox's pure rules: the base order with its runs, the reorder session, the overdue days, the splitter width.

import type { CategoryMap } from "../../domain/categories";
import type { Category, Id, Instant, Task } from "../../domain/records";
import { localMidnight } from "../../domain/localDays";

/** The key of the uncategorised group in the collapsed set. */
export const NO_CATEGORY_KEY = "none";

export interface InboxEntry {
  id: Id;
  categoryId?: Id;
}

export function entryKey(entry: InboxEntry): string {
  return entry.categoryId ?? NO_CATEGORY_KEY;
}

function compareCategories(a: Category, b: Category): number {
  const order = (a.order ?? Infinity) - (b.order ?? Infinity);
  if (order !== 0 && !Number.isNaN(order)) return order;
  return a.createdAt - b.createdAt;
}

/** Groups by known category (a deleted one counts as none), groups ordered like the settings, "none" last. */
export function inboxBase(tasks: readonly Task[], categories: CategoryMap): InboxEntry[] {
  const groups = new Map<string, InboxEntry[]>();
  for (const task of tasks) {
    const category = task.categoryId === undefined ? undefined : categories.get(task.categoryId);
    const key = category ? category._id : NO_CATEGORY_KEY;
    const entry: InboxEntry = category ? { id: task._id, categoryId: category._id } : { id: task._id };
    const group = groups.get(key);
    if (group) group.push(entry);
    else groups.set(key, [entry]);
  }
  const keys = [...groups.keys()].filter((key) => key !== NO_CATEGORY_KEY);
  keys.sort((a, b) => compareCategories(categories.get(a) as Category, categories.get(b) as Category));
  if (groups.has(NO_CATEGORY_KEY)) keys.push(NO_CATEGORY_KEY);
  return keys.flatMap((key) => groups.get(key) as InboxEntry[]);
}

export interface InboxRun {
  key: string;
  categoryId?: Id;
  entries: InboxEntry[];
}

export interface InboxRuns {
  runs: InboxRun[];
  /** False when no run has a category: one flat list then. */
  headings: boolean;
}

export function inboxRuns(entries: readonly InboxEntry[]): InboxRuns {
  const runs: InboxRun[] = [];
  for (const entry of entries) {
    const last = runs[runs.length - 1];
    if (last && last.categoryId === entry.categoryId) last.entries.push(entry);
    else runs.push(entry.categoryId === undefined ? { key: NO_CATEGORY_KEY, entries: [entry] } : { key: entry.categoryId, categoryId: entry.categoryId, entries: [entry] });
  }
  return { runs, headings: runs.some((run) => run.categoryId !== undefined) };
}

export interface ReorderSession {
  id: Id;
  base: readonly InboxEntry[];
  entries: readonly InboxEntry[];
  /** The row the pointer entered last: entering it again (a child of it, or the row gliding under the pointer) moves nothing. */
  hovered?: Id;
}

export function startReorder(id: Id, base: readonly InboxEntry[]): ReorderSession | null {
  return base.some((entry) => entry.id === id) ? { id, base, entries: base } : null;
}

function moveEntry(session: ReorderSession, index: number, categoryId: Id | undefined): ReorderSession {
  const dragged: InboxEntry = categoryId === undefined ? { id: session.id } : { id: session.id, categoryId };
  const rest = session.entries.filter((entry) => entry.id !== session.id);
  const entries = [...rest.slice(0, index), dragged, ...rest.slice(index)];
  return { ...session, entries };
}

/** The dragged entry takes the hovered entry's former index and its category. */
export function enterEntry(session: ReorderSession, hoveredId: Id): ReorderSession {
  if (hoveredId === session.hovered) return session;
  if (hoveredId === session.id) return { ...session, hovered: hoveredId };
  const index = session.entries.findIndex((entry) => entry.id === hoveredId);
  if (index < 0) return session;
  return { ...moveEntry(session, index, session.entries[index]?.categoryId), hovered: hoveredId };
}

/** An expanded heading takes the dragged entry at the top of its category; a collapsed one changes nothing. */
export function enterHeading(session: ReorderSession, key: string, collapsed: boolean): ReorderSession {
  if (collapsed) return session;
  const categoryId = key === NO_CATEGORY_KEY ? undefined : key;
  const rest = session.entries.filter((entry) => entry.id !== session.id);
  const first = rest.findIndex((entry) => entry.categoryId === categoryId);
  const { hovered: _left, ...moved } = moveEntry(session, first < 0 ? rest.length : first, categoryId);
  return moved;
}

export interface ReorderCommit {
  ids: Id[];
  move?: { id: Id; categoryId?: Id };
}

/** What a drop on the panel reports, or null when the order and the category stayed as they were. */
export function commitReorder(session: ReorderSession): ReorderCommit | null {
  const before = session.base.find((entry) => entry.id === session.id)?.categoryId;
  const after = session.entries.find((entry) => entry.id === session.id)?.categoryId;
  const sameOrder = session.entries.length === session.base.length && session.entries.every((entry, index) => entry.id === session.base[index]?.id);
  if (sameOrder && before === after) return null;
  const ids = session.entries.map((entry) => entry.id);
  if (before === after) return { ids };
  return { ids, move: after === undefined ? { id: session.id } : { id: session.id, categoryId: after } };
}

/** Alt+Up or Alt+Down on an entry: it trades places with its neighbour (taking its category across a heading). */
export function keyboardReorder(base: readonly InboxEntry[], id: Id, direction: -1 | 1): ReorderCommit | null {
  const session = startReorder(id, base);
  const neighbour = base[base.findIndex((entry) => entry.id === id) + direction];
  if (!session || !neighbour) return null;
  return commitReorder(enterEntry(session, neighbour.id));
}

/** The session outlives nothing: once its task has left the list it is dropped. */
export function sessionStillValid(session: ReorderSession | null, tasks: readonly Task[]): ReorderSession | null {
  return session && tasks.some((task) => task._id === session.id) ? session : null;
}

export function toggleCollapsed(collapsed: readonly string[], key: string): string[] {
  return collapsed.includes(key) ? collapsed.filter((item) => item !== key) : [...collapsed, key];
}

export interface OverdueDay {
  day: Instant;
  heading: string;
  tasks: Task[];
}

const WEEKDAYS = "日月火水木金土";
const RELATIVE_DAYS: Record<number, string> = { 0: "今日", 1: "明日", [-1]: "昨日" };

export function dayHeading(day: Instant, now: Instant): string {
  const date = new Date(day);
  const offset = Math.round((localMidnight(day) - localMidnight(now)) / 86_400_000);
  const label = `${date.getMonth() + 1}/${date.getDate()}（${WEEKDAYS[date.getDay()]}）`;
  const relative = RELATIVE_DAYS[offset];
  return relative ? `${relative} ${label}` : label;
}

/** The overdue tasks with a start, by start, in runs of one local day. */
export function overdueDays(tasks: readonly Task[], now: Instant): OverdueDay[] {
  const timed = tasks.filter((task): task is Task & { scheduledStart: number } => typeof task.scheduledStart === "number");
  timed.sort((a, b) => a.scheduledStart - b.scheduledStart);
  const days: OverdueDay[] = [];
  for (const task of timed) {
    const day = localMidnight(task.scheduledStart);
    const last = days[days.length - 1];
    if (last && last.day === day) last.tasks.push(task);
    else days.push({ day, heading: dayHeading(day, now), tasks: [task] });
  }
  return days;
}

export function overdueCount(tasks: readonly Task[]): number {
  return tasks.filter((task) => typeof task.scheduledStart === "number").length;
}

/** Always 24-hour H:MM in the overdue list, whatever the clock preference. */
export function overdueTime(task: Task): string {
  if (task.allDay) return "終日";
  const date = new Date(task.scheduledStart ?? 0);
  return `${date.getHours()}:${String(date.getMinutes()).padStart(2, "0")}`;
}

export const INBOX_WIDTH_MIN = 200;
export const INBOX_WIDTH_MAX = 560;

const clampInboxWidth = (width: number) => Math.min(INBOX_WIDTH_MAX, Math.max(INBOX_WIDTH_MIN, width));

/**
 * The width while the splitter is dragged: the width it had when pressed, grown by how far the
 * pointer has moved left since, so a press that does not move keeps the width on screen.
 */
export function splitterWidth(pressWidth: number, pressX: number, pointerX: number): number {
  return clampInboxWidth(pressWidth + pressX - pointerX);
}

export const SPLITTER_KEY_STEP = 16;

/** The width after an arrow key on the splitter (Left widens the inbox, Home and End go to the ends), or null. */
export function splitterKeyWidth(width: number, key: string, largeStep: boolean): number | null {
  const step = largeStep ? SPLITTER_KEY_STEP * 4 : SPLITTER_KEY_STEP;
  if (key === "ArrowLeft") return clampInboxWidth(width + step);
  if (key === "ArrowRight") return clampInboxWidth(width - step);
  if (key === "Home") return INBOX_WIDTH_MIN;
  if (key === "End") return INBOX_WIDTH_MAX;
  return null;
}

export const MENU_WIDTH = 192;
const MENU_GAP = 4;
const MENU_BOTTOM_MARGIN = 8;

/** Below the button, right edges aligned; above it when it would come too near the window's bottom. */
export function menuPlacement(button: { top: number; bottom: number; right: number }, menuHeight: number, windowHeight: number): { top: number; left: number } {
  const below = button.bottom + MENU_GAP;
  const top = below + menuHeight > windowHeight - MENU_BOTTOM_MARGIN ? button.top - MENU_GAP - menuHeight : below;
  return { top, left: button.right - MENU_WIDTH };
}
