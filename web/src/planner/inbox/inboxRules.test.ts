import { describe, expect, it } from "vitest";
import { categoryMap } from "../../domain/categories";
import type { Category, Task } from "../../domain/records";
import { LocalPreferences, type TextStorage } from "../../prefs";
import {
  commitReorder,
  dayHeading,
  enterEntry,
  enterHeading,
  inboxBase,
  inboxRuns,
  menuPlacement,
  overdueCount,
  overdueDays,
  overdueTime,
  sessionStillValid,
  keyboardReorder,
  splitterKeyWidth,
  splitterWidth,
  startReorder,
  toggleCollapsed,
  type InboxEntry,
  type ReorderSession,
} from "./inboxRules";

const category = (id: string, order: number | undefined, createdAt = 0): Category =>
  ({ _id: id, name: id, color: "#3366ff", createdAt, ...(order === undefined ? {} : { order }) }) as Category;

const task = (id: string, extra: Partial<Task> = {}): Task => ({ _id: id, title: id, status: "todo", createdAt: 0, ...extra }) as Task;

const categories = categoryMap([category("b", 2), category("a", 1), category("late", undefined, 5), category("early", undefined, 1)]);

describe("the inbox's base order and headings", () => {
  it.each([
    {
      name: "groups by category order, unordered ones by creation, none last, entries in list order",
      tasks: [task("1"), task("2", { categoryId: "b" }), task("3", { categoryId: "late" }), task("4", { categoryId: "a" }), task("5", { categoryId: "early" }), task("6", { categoryId: "b" })],
      ids: ["4", "2", "6", "5", "3", "1"],
    },
    { name: "a deleted category falls into none", tasks: [task("1", { categoryId: "gone" }), task("2", { categoryId: "a" })], ids: ["2", "1"] },
  ])("$name", ({ tasks, ids }) => {
    expect(inboxBase(tasks, categories).map((entry) => entry.id)).toEqual(ids);
  });

  it("drops the category of an entry whose category was deleted", () => {
    expect(inboxBase([task("1", { categoryId: "gone" })], categories)).toEqual([{ id: "1" }]);
  });

  it.each([
    { name: "no categories: one flat list", entries: [{ id: "1" }, { id: "2" }], keys: ["none"], headings: false },
    { name: "one categorised task: the category, then none", entries: [{ id: "1", categoryId: "a" }, { id: "2" }, { id: "3" }], keys: ["a", "none"], headings: true },
    { name: "a category split by a drag gets two runs", entries: [{ id: "1", categoryId: "a" }, { id: "2" }, { id: "3", categoryId: "a" }], keys: ["a", "none", "a"], headings: true },
  ])("$name", ({ entries, keys, headings }) => {
    const runs = inboxRuns(entries as InboxEntry[]);
    expect(runs.runs.map((run) => run.key)).toEqual(keys);
    expect(runs.headings).toBe(headings);
  });
});

describe("the reorder session", () => {
  const base: InboxEntry[] = [
    { id: "a1", categoryId: "a" },
    { id: "a2", categoryId: "a" },
    { id: "b1", categoryId: "b" },
    { id: "n1" },
  ];
  const session = (id: string): ReorderSession => startReorder(id, base) as ReorderSession;

  it("moves the last entry of A over B's heading to the top of B, same ids, with the move", () => {
    const moved = enterHeading(session("a2"), "b", false);
    expect(moved.entries).toEqual([{ id: "a1", categoryId: "a" }, { id: "a2", categoryId: "b" }, { id: "b1", categoryId: "b" }, { id: "n1" }]);
    expect(commitReorder(moved)).toEqual({ ids: ["a1", "a2", "b1", "n1"], move: { id: "a2", categoryId: "b" } });
  });

  it("swaps an entry with the next one of its category", () => {
    expect(commitReorder(enterEntry(session("a1"), "a2"))).toEqual({ ids: ["a2", "a1", "b1", "n1"] });
  });

  it("keeps a swap when the same row is entered again before the pointer leaves it (a child of it, or the row gliding away under the pointer)", () => {
    const swapped = enterEntry(session("a1"), "a2");
    expect(commitReorder(enterEntry(swapped, "a2"))).toEqual({ ids: ["a2", "a1", "b1", "n1"] });
    expect(commitReorder(enterEntry(enterEntry(swapped, "a2"), "a1"))).toEqual({ ids: ["a2", "a1", "b1", "n1"] });
  });

  it("places an entry before the hovered one when dragged upward, taking its category", () => {
    expect(commitReorder(enterEntry(session("n1"), "b1"))).toEqual({ ids: ["a1", "a2", "n1", "b1"], move: { id: "n1", categoryId: "b" } });
  });

  it("moves into none without a category id", () => {
    expect(commitReorder(enterHeading(session("a1"), "none", false))).toEqual({ ids: ["a2", "b1", "a1", "n1"], move: { id: "a1" } });
  });

  it.each([
    { name: "dropping in place", run: (s: ReorderSession) => s },
    { name: "there and back again", run: (s: ReorderSession) => enterEntry(enterEntry(enterEntry(s, "a1"), "a2"), "a1") },
    { name: "over itself", run: (s: ReorderSession) => enterEntry(s, "a2") },
  ])("reports nothing for $name", ({ run }) => {
    expect(commitReorder(run(session("a2")))).toBeNull();
  });

  it("does nothing on a collapsed heading", () => {
    const start = session("a1");
    expect(enterHeading(start, "b", true)).toBe(start);
  });

  it("ends when its task leaves the list, and starts only for a listed task", () => {
    expect(sessionStillValid(session("a1"), [task("a2")])).toBeNull();
    expect(sessionStillValid(session("a1"), [task("a1")])).not.toBeNull();
    expect(startReorder("zz", base)).toBeNull();
  });
});

describe("folding, overdue days and the splitter", () => {
  it("toggles a key in the collapsed set, which survives a restart; an unreadable set reads as empty", () => {
    expect(toggleCollapsed(["a"], "none")).toEqual(["a", "none"]);
    expect(toggleCollapsed(["a", "none"], "a")).toEqual(["none"]);
    const entries = new Map<string, string>();
    const storage: TextStorage = {
      getItem: (key) => entries.get(key) ?? null,
      setItem: (key, value) => void entries.set(key, value),
      removeItem: (key) => void entries.delete(key),
    };
    const open = () => new LocalPreferences({ storage, target: new EventTarget() }).inboxCollapsedCats;
    open().write(toggleCollapsed(open().read(), "none"));
    expect(open().read()).toEqual(["none"]);
    entries.set("moradune.inboxCollapsedCats", "[none");
    expect(open().read()).toEqual([]);
  });

  const now = new Date(2026, 5, 12, 15, 0).getTime(); // a Friday
  it.each([
    { day: new Date(2026, 5, 12, 9).getTime(), heading: "今日 6/12（金）" },
    { day: new Date(2026, 5, 11).getTime(), heading: "昨日 6/11（木）" },
    { day: new Date(2026, 5, 13).getTime(), heading: "明日 6/13（土）" },
    { day: new Date(2026, 5, 7).getTime(), heading: "6/7（日）" },
  ])("heads $day as $heading", ({ day, heading }) => {
    expect(dayHeading(day, now)).toBe(heading);
  });

  it("groups overdue tasks by local day in start order, counting only those with a start", () => {
    const tasks = [
      task("today", { scheduledStart: new Date(2026, 5, 12, 9, 5).getTime(), durationMin: 30 }),
      task("older", { scheduledStart: new Date(2026, 5, 10, 22).getTime() }),
      task("earlier", { scheduledStart: new Date(2026, 5, 12, 8).getTime() }),
      task("unscheduled"),
    ];
    const days = overdueDays(tasks, now);
    expect(days.map((day) => [day.heading, day.tasks.map((t) => t._id)])).toEqual([
      ["6/10（水）", ["older"]],
      ["今日 6/12（金）", ["earlier", "today"]],
    ]);
    expect(overdueCount(tasks)).toBe(3);
  });

  it("shows 24-hour times and 終日", () => {
    expect(overdueTime(task("x", { scheduledStart: new Date(2026, 5, 12, 21, 5).getTime() }))).toBe("21:05");
    expect(overdueTime(task("x", { scheduledStart: new Date(2026, 5, 12, 9, 0).getTime() }))).toBe("9:00");
    expect(overdueTime(task("x", { scheduledStart: new Date(2026, 5, 12).getTime(), allDay: true }))).toBe("終日");
  });

  it.each([
    { x: 880, width: 320, name: "a press that does not move keeps the width" },
    { x: 860, width: 340, name: "20 px to the left widens by 20" },
    { x: 1150, width: 200, name: "clamped at the narrowest" },
    { x: 100, width: 560, name: "clamped at the widest" },
  ])("the splitter pressed at 880 with 320 px, at x=$x: $name", ({ x, width }) => {
    expect(splitterWidth(320, 880, x)).toBe(width);
  });

  it.each([
    ["ArrowLeft", false, 336],
    ["ArrowRight", false, 304],
    ["ArrowLeft", true, 384],
    ["Home", false, 200],
    ["End", false, 560],
    ["Enter", false, null],
  ] as const)("the splitter's key %s (large %s) from 320 gives %s", (key, large, width) => {
    expect(splitterKeyWidth(320, key, large)).toBe(width);
  });
});

describe("the category menu's placement", () => {
  it.each([
    { name: "below, right edges aligned", button: { top: 100, bottom: 120, right: 400 }, at: { top: 124, left: 208 } },
    { name: "above near the window bottom", button: { top: 600, bottom: 620, right: 400 }, at: { top: 396, left: 208 } },
  ])("$name", ({ button, at }) => {
    expect(menuPlacement(button, 200, 800)).toEqual(at);
  });
});

describe("reordering the inbox from the keyboard", () => {
  const base = [{ id: "a", categoryId: "work" }, { id: "b", categoryId: "work" }, { id: "c" }];
  it.each([
    ["b", -1, { ids: ["b", "a", "c"] }],
    ["a", 1, { ids: ["b", "a", "c"] }],
    // Across the heading: the entry takes its new neighbour's category.
    ["c", -1, { ids: ["a", "c", "b"], move: { id: "c", categoryId: "work" } }],
    ["b", 1, { ids: ["a", "c", "b"], move: { id: "b" } }],
    ["a", -1, null],
    ["c", 1, null],
    ["gone", 1, null],
  ] as const)("%s moved %d", (id, direction, commit) => {
    expect(keyboardReorder(base, id, direction)).toEqual(commit);
  });
});
