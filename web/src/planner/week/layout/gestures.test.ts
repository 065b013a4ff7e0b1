import { describe, expect, it } from "vitest";
import {
  GRID_CONFIG,
  allDayNeedsScope,
  clickSlotStart,
  columnAt,
  dayRange,
  dropStart,
  hasMoved,
  inboxReturnBlockReason,
  movePreview,
  moveRelease,
  parseTaskDragPayload,
  resizePreview,
  resizeStart,
  scheduleNeedsScope,
  type MoveStart,
} from ".";
import { at, task } from "./testTasks";

const range = dayRange(at(1, 0), 28);
const cfg = GRID_CONFIG;
const PX_PER_MIN = 96 / 60;

describe("move", () => {
  const from = (hour: number, minute: number, duration = 60): MoveStart => ({
    id: "t",
    duration,
    startMinute: hour * 60 + minute,
    startDayIndex: 2,
    pressColumn: 2,
  });
  it.each([
    ["9:10 moved down 30 px lands at 9:30", from(9, 10), 2, 30, at(3, 9, 30)],
    ["to the next column keeps the time", from(9, 0), 3, 0, at(4, 9)],
    ["below the last slot clamps to 23:45", from(22, 0, 120), 2, 5000, at(3, 23, 45)],
    ["above the top clamps to 0:00", from(1, 0), 2, -5000, at(3, 0)],
    ["left of the range clamps to its first day", from(9, 0), -10, 0, at(1, 9)],
  ])("%s", (_name, move, column, dy, start) => {
    expect(movePreview(move, column, dy, range, cfg)).toEqual({ id: "t", start, duration: move.duration });
  });

  it("counts as moved past 2 px on either axis", () => {
    expect([hasMoved(2, -2), hasMoved(2.5, 0), hasMoved(0, -3)]).toEqual([false, true, true]);
  });

  it("finds the column under the pointer within the range", () => {
    expect([columnAt(100, 44, 150, 28), columnAt(344, 44, 150, 28), columnAt(0, 44, 150, 28), columnAt(99_999, 44, 150, 28)]).toEqual([
      0, 2, 0, 27,
    ]);
  });
});

describe("release of a move", () => {
  it.each([
    ["an unmoved task opens", false, false, { kind: "grid" }, { kind: "open" }],
    ["an unmoved block creates at the slot", true, false, { kind: "grid" }, { kind: "create" }],
    ["a task over the inbox", false, true, { kind: "inbox" }, { kind: "unschedule" }],
    ["a block over the inbox", true, true, { kind: "inbox" }, { kind: "unschedule" }],
    ["a task over an all-day cell", false, true, { kind: "allday", dayIndex: 4 }, { kind: "allDay", dayIndex: 4 }],
    ["a block over an all-day cell goes back", true, true, { kind: "allday", dayIndex: 4 }, { kind: "none" }],
    ["a block outside the grid goes back", true, true, { kind: "outside" }, { kind: "none" }],
    ["a task outside the grid is scheduled at the preview", false, true, { kind: "outside" }, { kind: "schedule" }],
  ] as const)("%s", (_name, isBlock, moved, zone, expected) => {
    expect(moveRelease({ isBlock }, moved, zone, true)).toEqual(expected);
  });

  it("schedules over an all-day cell when the page takes no all-day drops", () => {
    expect(moveRelease({ isBlock: false }, true, { kind: "allday", dayIndex: 4 }, false)).toEqual({ kind: "schedule" });
  });
});

describe("resize", () => {
  const nineToTen = (edge: "top" | "bottom") => resizeStart("t", edge, at(3, 9), 60, range, 2);
  it.each([
    ["bottom to 11:10 snaps to 11:15", "bottom", 2, (11 * 60 + 10) * PX_PER_MIN, at(3, 9), 135],
    ["bottom above the start keeps one slot", "bottom", 2, 6 * 60 * PX_PER_MIN, at(3, 9), 15],
    ["bottom into the next day", "bottom", 3, 60 * PX_PER_MIN, at(3, 9), 16 * 60],
    ["top below the end keeps one slot", "top", 2, 12 * 60 * PX_PER_MIN, at(3, 9, 45), 15],
    ["top above the first slot stops at 0:00", "top", 1, 0, at(3, 0), 600],
  ] as const)("%s", (_name, edge, column, y, start, duration) => {
    expect(resizePreview(nineToTen(edge), column, y, cfg)).toEqual({ id: "t", start, duration });
  });

  it("moves the start of an item past midnight into the next day", () => {
    const late = resizeStart("t", "top", at(3, 23), 120, range, 2);
    expect(resizePreview(late, 3, 30 * PX_PER_MIN, cfg)).toEqual({ id: "t", start: at(4, 0, 30), duration: 30 });
  });
});

describe("drops and clicks", () => {
  it("places a task grabbed 30 px below its top by its top edge, to the nearest slot", () => {
    expect(dropStart(at(3, 0), 10 * 96 + 30, 30, cfg)).toBe(at(3, 10));
    expect(dropStart(at(3, 0), 10 * 96 + 30, 0, cfg)).toBe(at(3, 10, 15));
    expect(dropStart(at(3, 0), 10, 30, cfg)).toBe(at(3, 0) - 15 * 60_000);
  });

  it("creates at the slot a click falls in, within the day", () => {
    expect(clickSlotStart(at(3, 0), 10 * 96 + 23, cfg)).toBe(at(3, 10));
    expect(clickSlotStart(at(3, 0), 24 * 96 + 50, cfg)).toBe(at(3, 23, 45));
  });

  it.each([
    ['{"id":"a","durationMin":45,"grabOffsetY":12}', { id: "a", durationMin: 45, grabOffsetY: 12 }],
    ['{"id":"a","grabOffsetY":12}', { id: "a", grabOffsetY: 12 }],
    ['{"id":"a","durationMin":"x"}', { id: "a", grabOffsetY: 0 }],
    ["not json", null],
    ['{"durationMin":45}', null],
    ["[]", null],
    ["", null],
  ])("reads the payload %s", (text, expected) => {
    expect(parseTaskDragPayload(text)).toEqual(expected);
  });
});

describe("scheduling rules", () => {
  it.each([
    ["a time block", task("b", at(3, 9), 60, { kind: "block", recurringTaskId: "r" }), "タイムブロックは時間を塞ぐための予定なので、日時が必須です"],
    ["a carried task", task("c", at(3, 9), 60, { status: "carried", recurringTaskId: "r" }), "持ち越したタスクは、取り組んだ記録としてその時間に残ります"],
    ["a recurring task", task("r", at(3, 9), 60, { recurringTaskId: "r" }), "繰り返しを「なし」にすると戻せます"],
    ["an ordinary task", task("t", at(3, 9), 60), null],
  ])("returning %s to the inbox", (_name, record, reason) => {
    expect(inboxReturnBlockReason(record)).toBe(reason);
  });

  it("asks for a scope only when a recurring occurrence changes", () => {
    const occurrence = task("o", at(3, 9), 60, { recurringTaskId: "r" });
    expect(scheduleNeedsScope(occurrence, at(3, 10), 60)).toBe(true);
    expect(scheduleNeedsScope(occurrence, at(3, 9), 30)).toBe(true);
    expect(scheduleNeedsScope(occurrence, at(3, 9), 60)).toBe(false);
    expect(scheduleNeedsScope({ ...occurrence, allDay: true }, at(3, 9), 60)).toBe(true);
    expect(scheduleNeedsScope(task("t", at(3, 9), 60), at(4, 9), 60)).toBe(false);
    expect(allDayNeedsScope(occurrence, at(3, 9))).toBe(true);
    expect(allDayNeedsScope({ ...occurrence, scheduledStart: at(3, 0), allDay: true }, at(3, 0))).toBe(false);
    expect(allDayNeedsScope({ ...occurrence, scheduledStart: at(3, 0), allDay: true }, at(4, 0))).toBe(true);
  });
});
