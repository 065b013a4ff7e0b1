import { describe, expect, it } from "vitest";
import {
  GRID_CONFIG,
  anchoredScrollLeft,
  columnResizeAnchor,
  columnResizeWidth,
  extendRange,
  extensionSide,
  firstMountScroll,
  gridDayRange,
  nowLine,
  pageRange,
  rangeFollowingToday,
  revealFlashColour,
  revealStep,
  scrollLeftAfterPrepend,
  scrollLeftForWidth,
  scrollToTodayTarget,
  visibleDateReport,
  type GridRange,
} from ".";
import { at } from "./testTasks";

const cfg = GRID_CONFIG;
// Tuesday 17 June 2025; with Sunday weeks the page's range starts on Sunday 1 June.
const now = at(17, 14, 30);
const grid = pageRange(now, 0);
const range = gridDayRange(grid);

describe("the range follows the date", () => {
  const DAY = 86_400_000;
  it.each<[string, number, GridRange | null]>([
    ["on the day the page opened it already holds today", 0, null],
    ["two weeks on, today would lie past the right edge", 14, { ...grid, after: 7 - (27 - 30) + 28 }],
    ["a week on, today has less than a week after it", 7, { ...grid, after: 7 - (27 - 23) + 28 }],
    ["the clock set back a fortnight widens it to the left", -14, { ...grid, before: 7 - 2 + 28 }],
  ])("%s", (_name, days, expected) => {
    expect(rangeFollowingToday(grid, range, now + days * DAY)).toEqual(expected);
  });

  it("keeps today with a week on both sides once widened", () => {
    const later = now + 60 * DAY;
    const widenedGrid = rangeFollowingToday(grid, range, later)!;
    const widened = gridDayRange(widenedGrid);
    expect(rangeFollowingToday(widenedGrid, widened, later)).toBeNull();
    expect(nowLine(later, widened, cfg)).not.toBeNull();
  });
});

describe("range", () => {
  it("starts two weeks before the current week and widens on either side", () => {
    expect([range.start, range.count]).toEqual([at(1, 0), 28]);
    expect(gridDayRange(pageRange(now, 1)).start).toBe(at(2, 0));
    const widened = gridDayRange(extendRange(extendRange(grid, "before"), "after"));
    expect([widened.start, widened.count]).toEqual([new Date(2025, 4, 4).getTime(), 84]);
  });
});

describe("current-time line", () => {
  it("sits in today's column at the minute of the day", () => {
    expect(nowLine(now, range, cfg)).toEqual({ dayIndex: 16, top: 14.5 * 96 });
    expect(nowLine(at(30, 9), range, cfg)).toBeNull();
    expect(nowLine(at(17, 21), range, { ...cfg, dayEndHour: 20 })).toBeNull();
  });
});

describe("scroll positions", () => {
  it("mounts with yesterday leftmost and 7:00 at the top, its label clear of the header", () => {
    expect(firstMountScroll(now, range, 150, cfg)).toEqual({ left: 15 * 150, top: 672 - 8 });
    expect(firstMountScroll(at(1, 9), range, 150, cfg).left).toBe(0);
  });

  it("centres the current time below the sticky header for 今日", () => {
    expect(scrollToTodayTarget(now, range, 150, cfg, { height: 800, stickyHeaderHeight: 100 })).toEqual({
      left: 2250,
      top: 14.5 * 96 - 350,
    });
  });

  it("reports the centre column's date only when its month changes", () => {
    const june = visibleDateReport(2250, 1094, 150, range, null);
    expect(june).toEqual({ date: at(19, 0), monthKey: 202506 });
    expect(visibleDateReport(0, 1094, 150, range, 202506)).toBeNull();
    const widened = gridDayRange(extendRange(grid, "after"));
    expect(visibleDateReport(4500, 1094, 150, widened, 202506)).toEqual({ date: new Date(2025, 6, 4).getTime(), monthKey: 202507 });
  });

  it.each([
    ["near the left edge", 599, "before"],
    ["in the middle", 2250, null],
    ["near the right edge", 3000, "after"],
  ] as const)("extends %s", (_name, left, side) => {
    expect(extensionSide({ left, visibleWidth: 1094, scrollWidth: 28 * 150 + 44 }, 150)).toBe(side);
  });

  it("keeps the same days in view after days are added before", () => {
    const before = extendRange(grid, "before");
    const left = scrollLeftAfterPrepend(300, 28, 150);
    expect(left).toBe(300 + 28 * 150);
    // The column at the left edge shows the same day in both ranges.
    expect(gridDayRange(before).midnights[Math.floor(left / 150)]).toBe(range.midnights[2]);
  });
});

describe("reveal", () => {
  const viewport = { width: 1094, height: 900 };
  it("centres the day and puts the time a third down", () => {
    expect(revealStep(at(10, 12), grid, range, 150, cfg, viewport)).toEqual({
      kind: "scroll",
      target: { left: 9 * 150 - 547 + 75, top: 12 * 96 - 300 },
    });
    expect(revealStep(at(1, 1), grid, range, 150, cfg, viewport)).toEqual({ kind: "scroll", target: { left: 0, top: 0 } });
  });

  it.each([
    ["ten days before", new Date(2025, 4, 22, 9).getTime(), { before: 38, after: 0 }],
    ["on the day after the range", new Date(2025, 5, 29, 9).getTime(), { before: 0, after: 29 }],
  ])("widens the range first for a day %s", (_name, instant, sides) => {
    const step = revealStep(instant, grid, range, 150, cfg, viewport);
    expect(step).toEqual({ kind: "extend", range: { ...grid, ...sides } satisfies GridRange });
    if (step.kind === "extend") expect(revealStep(instant, step.range, gridDayRange(step.range), 150, cfg, viewport).kind).toBe("scroll");
  });

  it("flashes in the item's colour at 0x99 alpha, or the theme's", () => {
    expect([revealFlashColour("#12ab34"), revealFlashColour(undefined), revealFlashColour("red")]).toEqual(["#12ab3499", null, null]);
  });
});

describe("column width drag", () => {
  it("keeps the leftmost day and follows the pointer with the dragged edge", () => {
    const anchor = columnResizeAnchor(300, 150, 4);
    expect(anchor).toEqual({ anchor: 2, span: 3 });
    expect(columnResizeWidth(44 + 600, 0, anchor.span)).toBe(200);
    expect(anchoredScrollLeft(anchor, 200)).toBe(400);
    expect(columnResizeWidth(44 + 100, 0, anchor.span)).toBe(100);
    expect(columnResizeWidth(44 + 3000, 0, anchor.span)).toBe(400);
    expect(columnResizeAnchor(300, 150, 0).span).toBe(1);
  });

  it("resets to 150 keeping the leftmost day", () => {
    expect(scrollLeftForWidth(600, 200, 150)).toBe(450);
  });
});
