import { describe, expect, it } from "vitest";
import { OptimisticLayers } from "../backend/optimistic";
import type { JsonValue } from "../backend/protocol";
import { queryKey } from "../backend/values";
import type { Task } from "./records";
import { applyReorder, applySchedule, applyStatus, onTaskList } from "./taskOptimistic";
import { displayedStatus, scheduleLabel, tasksById } from "./taskRules";

function task(id: string, fields: Partial<Task> = {}): Task {
  return { _id: id, title: id, status: "open", createdAt: 0, updatedAt: 0, ...fields };
}

const NOW = 1_750_000_000_000;

/** The list's tasks that are new objects, by id. */
function replacedIds(before: readonly Task[], after: readonly Task[]): string[] {
  return after.filter((t, index) => t !== before[index]).map((t) => t._id);
}

describe("schedule rule", () => {
  const list = [task("a", { scheduledStart: 100, durationMin: 30, updatedAt: 7 }), task("b")];

  it.each<[string, Parameters<typeof applySchedule>[1], Partial<Task>]>([
    ["back to the inbox", { id: "a" }, {}],
    ["all day, a length given", { id: "b", scheduledStart: 500, durationMin: 45, allDay: true }, { scheduledStart: 500, allDay: true }],
    ["timed with a length", { id: "b", scheduledStart: 500, durationMin: 45 }, { scheduledStart: 500, durationMin: 45 }],
    ["timed without a length", { id: "a", scheduledStart: 900 }, { scheduledStart: 900 }],
    ["all day false", { id: "a", scheduledStart: 900, durationMin: 15, allDay: false }, { scheduledStart: 900, durationMin: 15 }],
  ])("%s", (_name, args, schedule) => {
    const next = applySchedule(list, args);
    const original = list.find((t) => t._id === args.id) as Task;
    const { scheduledStart: _s, durationMin: _d, allDay: _a, ...rest } = original;
    expect(next.find((t) => t._id === args.id)).toStrictEqual({ ...rest, ...schedule });
    expect(replacedIds(list, next)).toEqual([args.id]);
  });

  it("leaves the list alone for an unknown task", () => {
    expect(applySchedule(list, { id: "x" })).toBe(list);
  });
});

describe("status rule", () => {
  const chain = [
    task("a", { status: "carried", continuedToTaskId: "b" }),
    task("b", { status: "carried", continuedToTaskId: "c" }),
    task("c", { status: "open" }),
    task("x"),
  ];

  it("marks the end of a carried chain done, not the carried task", () => {
    const next = applyStatus(chain, "a", "done", NOW);
    expect(replacedIds(chain, next)).toEqual(["c"]);
    expect(next[2]).toEqual({ ...chain[2], status: "done", completedAt: NOW, updatedAt: NOW });
  });

  it("reopens a done task, removing its completion time", () => {
    const list = [task("d", { status: "done", completedAt: 5 })];
    expect(applyStatus(list, "d", "open", NOW)).toStrictEqual([task("d", { updatedAt: NOW })]);
  });

  it.each<[string, Task[], string, "done" | "open"]>([
    ["reopening a carried task whose continuation is missing", [task("a", { status: "carried", continuedToTaskId: "gone" })], "a", "open"],
    ["a time block", [task("blk", { kind: "block" })], "blk", "done"],
    ["an unknown task", [task("a")], "zzz", "done"],
  ])("changes nothing for %s", (_name, list, id, target) => {
    expect(applyStatus(list, id, target, NOW)).toBe(list);
  });

  it("A carried to B carried to C: marking C done, or A, shows the whole chain done; reopening C shows it carried again", () => {
    const shown = (list: readonly Task[]) => list.map((t) => displayedStatus(t, tasksById(list)));
    expect(shown(chain.slice(0, 3))).toEqual(["carried", "carried", "open"]);
    for (const id of ["c", "a"]) expect(shown(applyStatus(chain, id, "done", NOW).slice(0, 3))).toEqual(["done", "done", "done"]);
    const done = applyStatus(chain, "c", "done", NOW);
    expect(shown(applyStatus(done, "b", "open", NOW).slice(0, 3))).toEqual(["carried", "carried", "open"]);
  });

  it("a carried task whose continuation is gone shows carried, with an empty label for the link", () => {
    const list = [task("a", { status: "carried", continuedToTaskId: "gone", scheduledStart: NOW })];
    const byId = tasksById(list);
    expect(displayedStatus(list[0]!, byId)).toBe("carried");
    expect(scheduleLabel(byId.get("gone"), "24h")).toBe("");
  });

  it("ends a looping chain at its last new task", () => {
    const loop = [task("a", { status: "carried", continuedToTaskId: "b" }), task("b", { status: "carried", continuedToTaskId: "a" })];
    const next = applyStatus(loop, "a", "done", NOW);
    expect(replacedIds(loop, next)).toEqual(["b"]);
    expect(next[1]?.status).toBe("done");
  });
});

describe("reorder rule", () => {
  const inbox = [
    task("A", { inboxOrder: 0 }),
    task("B", { inboxOrder: 1 }),
    task("C", { inboxOrder: 2 }),
    task("E", { createdAt: 20 }),
    task("D", { createdAt: 10 }),
    task("S", { scheduledStart: 5, inboxOrder: 9 }),
    task("done", { status: "done", inboxOrder: 4 }),
  ];

  it("places the named tasks first and the other inbox tasks after them in inbox order", () => {
    const next = applyReorder(inbox, { ids: ["C", "A"] });
    expect(Object.fromEntries(next.map((t) => [t._id, t.inboxOrder]))).toEqual({ A: 1, B: 2, C: 0, D: 3, E: 4, S: 9, done: 4 });
    expect(replacedIds(inbox, next)).toEqual(["A", "B", "C", "E", "D"]);
  });

  it("replaces only the tasks whose place or category changes", () => {
    const next = applyReorder(inbox, { ids: ["A", "B"], move: { id: "B", categoryId: "work" } });
    expect(replacedIds(inbox, next)).toEqual(["B", "E", "D"]);
    expect(next[1]).toEqual({ ...inbox[1], categoryId: "work" });
    const categorised = [task("A", { inboxOrder: 0, categoryId: "work" })];
    expect(applyReorder(categorised, { ids: ["A"], move: { id: "A" } })).toStrictEqual([task("A", { inboxOrder: 0 })]);
    expect(applyReorder(categorised, { ids: ["A"] })).toBe(categorised);
  });
});

describe("optimistic updates on the local tasks.list answer", () => {
  const LIST_KEY = queryKey("tasks.list", {});

  it("rewrite the answer through the backend client's layers, stacking in order, and skip a missing answer", () => {
    const list = [task("a"), task("b", { status: "carried", continuedToTaskId: "a" })] as unknown as JsonValue;
    const layers = new OptimisticLayers();
    layers.add(1, (store) => onTaskList<{ id: string }>((tasks, args) => applyStatus(tasks, args.id, "done", NOW))(store, { id: "b" }));
    layers.add(2, (store) => onTaskList(applySchedule)(store, { id: "a", scheduledStart: 60, durationMin: 15 }));
    const view = layers.apply(new Map([[LIST_KEY, list]])).get(LIST_KEY) as unknown as Task[];
    expect(view[0]).toEqual(task("a", { status: "done", completedAt: NOW, updatedAt: NOW, scheduledStart: 60, durationMin: 15 }));
    expect(view[1]).toBe((list as unknown as Task[])[1]);
    expect(layers.apply(new Map()).has(LIST_KEY)).toBe(false);
  });
});
