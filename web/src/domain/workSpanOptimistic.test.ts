import { describe, expect, it } from "vitest";
import type { LocalStore } from "../backend/optimistic";
import type { Args, JsonValue } from "../backend/protocol";
import type { Task, WorkSpan } from "./records";
import { applyStartToTasks, applyStop, startLayer, stopLayer } from "./workSpanOptimistic";

const NOW = 1_750_000_030_000; // 30 s past a minute
const MINUTE = Math.floor(NOW / 60_000) * 60_000;

function task(id: string, fields: Partial<Task> = {}): Task {
  return { _id: id, title: id, status: "open", createdAt: 0, updatedAt: 0, ...fields };
}

function span(id: string, taskId: string, endedAt?: number): WorkSpan {
  return { _id: id, taskId, startedAt: NOW - 600_000, ...(endedAt !== undefined ? { endedAt } : {}), createdAt: 0, updatedAt: 0 };
}

function store(answers: Record<string, unknown>): LocalStore & { answers: Record<string, unknown> } {
  return {
    answers,
    getQuery: (name: string) => answers[name] as JsonValue | undefined,
    setQuery: (name: string, _args: Args, value: JsonValue | undefined) => {
      answers[name] = value;
    },
  };
}

describe("a start plans a task without a time", () => {
  it.each<[string, Task, Partial<Task> | null]>([
    ["inbox task with a length", task("a", { durationMin: 45 }), { scheduledStart: MINUTE, durationMin: 45, updatedAt: NOW }],
    ["inbox task without one", task("a"), { scheduledStart: MINUTE, durationMin: 15, updatedAt: NOW }],
    ["all-day task", task("a", { scheduledStart: 0, allDay: true, durationMin: 30 }), { scheduledStart: MINUTE, durationMin: 30, updatedAt: NOW }],
    ["planned at a time", task("a", { scheduledStart: 5_000, durationMin: 30 }), null],
    ["done", task("a", { status: "done" }), null],
    ["time block", task("a", { kind: "block", scheduledStart: 0, allDay: true }), null],
  ])("%s", (_name, given, planned) => {
    const list = [given, task("b")];
    const next = applyStartToTasks(list, "a", NOW);
    if (planned === null) {
      expect(next).toBe(list);
      return;
    }
    const { allDay: _allDay, ...rest } = given;
    expect(next[0]).toStrictEqual({ ...rest, ...planned });
    expect(next[1]).toBe(list[1]);
  });
});

describe("a stop", () => {
  const spans = [span("s1", "a", NOW - 300_000), span("s2", "b")];
  it.each<[string, string | undefined, boolean]>([
    ["of the running task ends its span", "b", true],
    ["without a task ends the running span", undefined, true],
    ["of another task ends nothing", "a", false],
  ])("%s", (_name, taskId, ends) => {
    const next = applyStop(spans, taskId, NOW);
    if (!ends) expect(next).toBe(spans);
    else expect(next.find((s) => s._id === "s2")?.endedAt).toBe(NOW);
  });
});

describe("layers", () => {
  it("a start ends the other running span, opens one and plans the inbox task", () => {
    const local = store({ "tasks.list": [task("a"), task("b", { scheduledStart: 1, durationMin: 15 })], "workSpans.list": [span("s1", "b")] });
    startLayer(NOW, "local:1")(local, { taskId: "a" });
    const spans = local.answers["workSpans.list"] as WorkSpan[];
    expect(spans.map((s) => [s._id, s.taskId, s.endedAt])).toEqual([
      ["s1", "b", NOW],
      ["local:1", "a", undefined],
    ]);
    expect((local.answers["tasks.list"] as Task[])[0]?.scheduledStart).toBe(MINUTE);
  });

  it("a start the backend refuses changes nothing locally", () => {
    const answers = { "tasks.list": [task("a", { status: "carried" })], "workSpans.list": [span("s1", "b")] };
    const before = { ...answers };
    startLayer(NOW, "local:1")(store(answers), { taskId: "a" });
    expect(answers).toEqual(before);
  });

  it("a stop without a loaded list does nothing", () => {
    const local = store({});
    stopLayer(NOW)(local, { taskId: "a" });
    expect(local.answers).toEqual({});
  });
});
