import { describe, expect, it } from "vitest";
import { LocalPreferences, type TextStorage } from "../../../prefs";
import {
  GRID_CONFIG,
  allDayCellView,
  allDayCells,
  allDayLaneHeight,
  blockBox,
  chipBox,
  dayRange,
  daySegments,
  itemBox,
  layoutWeek,
  layoutWithPreview,
  fittedColumnWidth,
  readDayColumnWidth,
  resizeHandleHeight,
  segmentHandles,
  visibleColumns,
  type PlacedItem,
  type WeekLayoutInput,
} from ".";
import { allDayEvent, at, task, timedEvent } from "./testTasks";

// June 2025: column 0 is Sunday 1 June.
const range = dayRange(at(1, 0), 28);
const cfg = GRID_CONFIG;
const input = (tasks: WeekLayoutInput["tasks"], googleEvents: WeekLayoutInput["googleEvents"] = []): WeekLayoutInput => ({
  tasks,
  googleEvents,
  range,
  cfg,
});
const byKey = (items: readonly PlacedItem[]) => Object.fromEntries(items.map((item) => [item.key, item]));

describe("day segments", () => {
  it.each([
    ["within a day", at(3, 9), 60, [{ dayIndex: 2, top: 864, height: 96, isStart: true, isEnd: true }]],
    [
      "22:00 for four hours crosses midnight",
      at(3, 22),
      240,
      [
        { dayIndex: 2, top: 2112, height: 192, isStart: true, isEnd: false },
        { dayIndex: 3, top: 0, height: 192, isStart: false, isEnd: true },
      ],
    ],
    ["ending exactly at 24:00 stays on its day", at(3, 23), 60, [{ dayIndex: 2, top: 2208, height: 96, isStart: true, isEnd: true }]],
    ["zero duration is not drawn", at(3, 9), 0, []],
    ["before the range", at(1, 0) - 3_600_000, 60, []],
    ["the part inside the range of an item starting before it", at(1, 0) - 3_600_000, 120, [{ dayIndex: 0, top: 0, height: 96, isStart: false, isEnd: true }]],
    ["after the range", at(29, 9), 60, []],
  ])("%s", (_name, start, duration, expected) => {
    expect(daySegments(start, duration, range, cfg)).toEqual(expected);
  });

  it("clips to the shown hours", () => {
    const narrow = { ...cfg, dayStartHour: 8, dayEndHour: 20 };
    expect(daySegments(at(3, 7), 120, range, narrow)).toEqual([{ dayIndex: 2, top: 0, height: 96, isStart: true, isEnd: true }]);
    expect(daySegments(at(3, 5), 60, range, narrow)).toEqual([]);
  });

  it("skips all-day tasks and tasks without a length; events last at least a minute", () => {
    const layout = layoutWeek(
      input(
        [task("allday", at(3, 0), 60, { allDay: true }), task("nolength", at(3, 9), undefined), task("zero", at(3, 9), 0)],
        [timedEvent("instant", at(3, 9), at(3, 9))],
      ),
    );
    const items = layout.days[2]?.items ?? [];
    expect(items.map((item) => item.key)).toEqual(["c\u0000cal\u0000instant"]);
    expect(items[0]?.layout.height).toBeCloseTo(96 / 60);
  });
});

describe("overlap layout", () => {
  it("9:00, 9:30 and 10:00 for an hour each: one cluster of two sub-columns, 70 px wide", () => {
    const layout = layoutWeek(input([task("c", at(3, 10), 60), task("a", at(3, 9), 60), task("b", at(3, 9, 30), 60)]));
    const items = byKey(layout.days[2]?.items ?? []);
    expect([items.a?.col, items.b?.col, items.c?.col]).toEqual([0, 1, 0]);
    expect([items.a?.cols, items.b?.cols, items.c?.cols]).toEqual([2, 2, 2]);
    const boxes = ["a", "b", "c"].map((id) => itemBox(items[id] as PlacedItem, 150));
    expect(boxes.map((box) => box.width)).toEqual([70, 70, 70]);
    expect(boxes.map((box) => box.left)).toEqual([303, 375, 303]);
  });

  it("touching tasks are separate clusters at full width", () => {
    const layout = layoutWeek(input([task("a", at(3, 9), 60), task("b", at(3, 10), 60)]));
    for (const item of layout.days[2]?.items ?? []) {
      expect([item.col, item.cols]).toEqual([0, 1]);
      expect(itemBox(item, 150).width).toBe(144);
    }
  });

  it("48 one-minute tasks at one instant in a 100 px column: each keeps a positive width, apart from the next", () => {
    // 94 px over 48 sub-columns leaves less than the 2 px gap to each: the gap gives way.
    const crowd = Array.from({ length: 48 }, (_, n) => task(`t${n}`, at(2, 9), 1));
    const items = layoutWeek(input(crowd)).days[1]?.items ?? [];
    const boxes = items.map((item) => itemBox(item, 100)).sort((a, b) => a.left - b.left);
    expect(items.map((item) => item.cols)).toEqual(Array(48).fill(48));
    boxes.forEach((box, n) => {
      expect(box.width).toBeGreaterThan(0);
      expect(box.left + box.width).toBeLessThanOrEqual(boxes[n + 1]?.left ?? 197);
    });
  });

  it("an item crossing midnight takes part in both days and sorts first on the second", () => {
    const layout = layoutWeek(input([task("late", at(3, 22), 240), task("early", at(4, 0, 30), 60), task("evening", at(3, 23), 30)]));
    const first = byKey(layout.days[2]?.items ?? []);
    const second = byKey(layout.days[3]?.items ?? []);
    expect([first.late?.col, first.evening?.col, first.late?.cols]).toEqual([0, 1, 2]);
    expect([second.late?.col, second.early?.col, second.late?.cols]).toEqual([0, 1, 2]);
    expect(layout.columnsByKey.get("late")).toEqual([2, 3]);
  });

  it("time blocks stay out of the overlap and span the usable width", () => {
    const layout = layoutWeek(input([task("sleep", at(3, 9), 120, { kind: "block" }), task("a", at(3, 9), 60)]));
    const day = layout.days[2];
    expect(day?.items.map((item) => [item.key, item.cols])).toEqual([["a", 1]]);
    expect(blockBox(day?.blocks[0] as PlacedItem, 150)).toEqual({ left: 303, top: 864, width: 144, height: 192 });
  });

  it("a preview re-lays only the columns the item leaves or enters", () => {
    const tasks = [task("a", at(3, 9), 60), task("b", at(3, 9), 60), task("c", at(5, 9), 60)];
    const base = layoutWeek(input(tasks));
    const moved = layoutWithPreview(base, input(tasks), { id: "a", start: at(5, 9, 30), duration: 60 });
    expect(moved.days).toEqual(layoutWeek(input(tasks), { id: "a", start: at(5, 9, 30), duration: 60 }).days);
    expect(moved.days[0]).toBe(base.days[0]);
    expect(byKey(moved.days[2]?.items ?? []).b?.cols).toBe(1);
    expect(byKey(moved.days[4]?.items ?? []).a).toMatchObject({ col: 1, cols: 2, effStart: at(5, 9, 30) });
    // The base keeps its own placement for the next step.
    expect(byKey(base.days[2]?.items ?? []).b?.cols).toBe(2);
    expect(layoutWithPreview(base, input(tasks), null)).toBe(base);
  });
});

describe("block chips", () => {
  const block = (start: number) => task("block", start, 120, { kind: "block" });
  it.each([
    ["an item within 30 px of the block's top", at(3, 9, 15), { top: 842 }],
    ["an item starting exactly 30 px below", at(3, 9) + (30 / 96) * 3_600_000, null],
    ["an item ending at the block's top", at(3, 8), null],
  ])("%s", (_name, otherStart, expected) => {
    const layout = layoutWeek(input([block(at(3, 9)), task("t", otherStart, 60)]));
    const chip = layout.days[2]?.chips[0];
    expect(chip ? { top: chip.top } : null).toEqual(expected);
  });

  it("sits half over the block when there is no room above, and is inset 8 px", () => {
    const layout = layoutWeek(input([block(at(3, 0)), task("t", at(3, 0), 30)]));
    const chip = layout.days[2]?.chips[0];
    expect(chip && chipBox(chip, 150)).toEqual({ left: 308, top: -11, width: 134, height: 22 });
  });
});

describe("resize handles", () => {
  it.each([
    [96, 2, 10],
    [24, 2, 6],
    [24, 1, 10],
    [12, 2, 2],
    [8, 1, 0],
    [40, 0, 0],
  ])("a %d px segment with %d ends gets %d px handles", (height, ends, expected) => {
    expect(resizeHandleHeight(height, ends)).toBe(expected);
  });

  it("a continued segment has a handle at its own end only", () => {
    expect(segmentHandles({ dayIndex: 0, top: 0, height: 24, isStart: false, isEnd: true })).toEqual({ top: 0, bottom: 10 });
  });
});

describe("all-day lane", () => {
  const entries = [1, 2, 3, 4].map((n) => task(`t${n}`, at(3, 0), undefined, { allDay: true }));
  const cells = allDayCells(
    [...entries, task("timed", at(3, 9), 60), task("far", at(30, 0), undefined, { allDay: true })],
    [allDayEvent("trip", "2025-06-02", "2025-06-04"), allDayEvent("bad", "2025-13-40", "2025-06-05")],
    range,
  );

  it("lists tasks in order, then events on every day they cover", () => {
    expect(cells[2]?.entries.map((entry) => (entry.kind === "task" ? entry.task._id : entry.event.eventId))).toEqual([
      "t1",
      "t2",
      "t3",
      "t4",
      "trip",
    ]);
    expect(cells[1]?.entries.length).toBe(1);
    expect(cells[3]?.entries.length).toBe(0);
  });

  it("five entries show three and the toggle 他2件, or 閉じる when open", () => {
    const cell = cells[2]!;
    expect(allDayCellView(cell, false, null)).toMatchObject({ toggleLabel: "他2件", placeholder: false });
    expect(allDayCellView(cell, false, null).shown.length).toBe(3);
    expect(allDayCellView(cell, true, cell.day)).toMatchObject({ toggleLabel: "閉じる", placeholder: true });
    expect(allDayCellView(cells[1]!, false, null).toggleLabel).toBeNull();
  });

  it("is one hour high when a visible cell overflows, else as tall as its fullest cell", () => {
    const plain = { hasToggle: false, verticalPadding: 4, entryHeights: [20, 20], largestMargin: 2 };
    expect(allDayLaneHeight([plain, { ...plain, hasToggle: true }], 24, 96)).toBe(96);
    expect(allDayLaneHeight([plain, { ...plain, entryHeights: [] }], 24, 96)).toBe(46);
    expect(allDayLaneHeight([], 24, 96)).toBe(24);
    expect(allDayLaneHeight([{ ...plain, entryHeights: [40, 40, 40] }], 24, 96)).toBe(96);
  });

  it("counts the visible columns past the time gutter", () => {
    expect(visibleColumns(0, 1094, 150, 28)).toEqual({ first: 0, end: 7 });
    expect(visibleColumns(3975, 1094, 150, 28)).toEqual({ first: 26, end: 28 });
    expect(visibleColumns(0, 20, 150, 28)).toEqual({ first: 0, end: 0 });
  });
});

describe("column width preference", () => {
  const stored = (text: string | null): TextStorage => ({
    getItem: () => text,
    setItem: () => undefined,
    removeItem: () => undefined,
  });
  it.each([
    ["90", null],
    ["500", null],
    ["240", 240],
    ["wide", null],
    [null, null],
  ])("stored %s reads as %s", (text, expected) => {
    expect(readDayColumnWidth(new LocalPreferences({ storage: stored(text), target: new EventTarget() }))).toBe(expected);
  });

  it.each([
    // The default window's panel and a wide one: whole days near 150 px each.
    [1110 - 44 - 320, 746 / 5],
    [1600 - 44 - 320, 1236 / 8],
    [150, 150],
    [224, 224],
    [226, 113],
    [60, 100],
  ])("a panel %d px wide gets columns %d px wide", (panel, expected) => {
    expect(fittedColumnWidth(panel)).toBeCloseTo(expected, 6);
  });
});
