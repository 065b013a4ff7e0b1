// The grid's horizontal travel: the day range it draws, widened when the user scrolls near an end, when
// a task to reveal lies outside it and when the date moves on; the first position, the visible date
// reported to the page, and the page's handle for "today", paging and revealing a task.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject, type RefObject } from "react";
import type { Instant } from "../../domain/records";
import {
  anchoredScrollLeft,
  extendRange,
  extensionSide,
  firstMountScroll,
  gridDayRange,
  rangeFollowingToday,
  REVEAL_FLASH_MS,
  revealStep,
  scrollByDaysTarget,
  scrollLeftAfterPrepend,
  scrollLeftForWidth,
  scrollToTodayTarget,
  visibleDateReport,
  type ColumnResizeAnchor,
  type DayRange,
  type GridConfig,
  type GridRange,
} from "./layout";
import type { BoardApi } from "./weekGridContract";

export interface GridScrollInput {
  scroller: RefObject<HTMLDivElement | null>;
  /** The sticky headings, which cover the top of the scroller. */
  header: RefObject<HTMLDivElement | null>;
  weekStart: Instant;
  days: number;
  now: Instant;
  cfg: GridConfig;
  columnWidth: number;
  /** False until the scroller has been measured; the first position waits for it. */
  measured: boolean;
  resizeAnchor: MutableRefObject<ColumnResizeAnchor | null>;
  onVisibleDateChange(date: Instant): void;
  boardApi: MutableRefObject<BoardApi | null>;
}

export interface GridScroll {
  range: DayRange;
  scrollLeft: number;
  /** The task just revealed, lit for a moment. */
  flashId: string | null;
  onScroll(): void;
}

const NOMINAL_DAY_MS = 86_400_000;

export function useGridScroll(input: GridScrollInput): GridScroll {
  const { scroller, header, now, cfg, columnWidth, measured, resizeAnchor, onVisibleDateChange, boardApi } = input;

  const [grid, setGrid] = useState<GridRange>(() => ({ weekStart: input.weekStart, days: input.days, before: 0, after: 0 }));
  // The page's weeks move with the week-start preference; the widening stays, and so do the days in
  // view: a range that now starts earlier scrolls right by as many days, one that starts later left.
  const prependedDays = useRef(0);
  const shownWeekStart = useRef(input.weekStart);
  useEffect(() => {
    prependedDays.current += Math.round((shownWeekStart.current - input.weekStart) / NOMINAL_DAY_MS);
    shownWeekStart.current = input.weekStart;
    setGrid((previous) => ({ ...previous, weekStart: input.weekStart, days: input.days }));
  }, [input.weekStart, input.days]);
  const range = useMemo(() => gridDayRange(grid), [grid]);
  const [flashId, setFlashId] = useState<string | null>(null);

  const lastMonth = useRef<number | null>(null);
  const extending = useRef(false);
  const pendingReveal = useRef<{ start: Instant; id: string } | null>(null);
  const mounted = useRef(false);
  const [scrollLeft, setScrollLeft] = useState(0);

  const reportVisibleDate = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    const report = visibleDateReport(element.scrollLeft, element.clientWidth, columnWidth, range, lastMonth.current);
    if (report) {
      lastMonth.current = report.monthKey;
      onVisibleDateChange(report.date);
    }
  }, [scroller, columnWidth, range, onVisibleDateChange]);

  // A new column width keeps the same days in view: anchored at a dragged edge, else at the left.
  const shownWidth = useRef(columnWidth);
  useLayoutEffect(() => {
    const previous = shownWidth.current;
    shownWidth.current = columnWidth;
    const anchor = resizeAnchor.current;
    resizeAnchor.current = null;
    const element = scroller.current;
    if (!element || !mounted.current || previous === columnWidth) return;
    element.scrollLeft = anchor ? anchoredScrollLeft(anchor, columnWidth) : scrollLeftForWidth(element.scrollLeft, previous, columnWidth);
  }, [scroller, resizeAnchor, columnWidth]);

  // Placed once the scroller is measured, and again after each widening; a width change alone is the
  // effect above's, so the width and the report are read as they stand rather than listened to.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element || !measured) return;
    if (!mounted.current) {
      mounted.current = true;
      const position = firstMountScroll(Date.now(), range, columnWidth, cfg);
      element.scrollLeft = position.left;
      element.scrollTop = position.top;
    } else if (prependedDays.current !== 0) {
      element.scrollLeft = scrollLeftAfterPrepend(element.scrollLeft, prependedDays.current, columnWidth);
    }
    prependedDays.current = 0;
    extending.current = false;
    setScrollLeft(element.scrollLeft);
    reportVisibleDate();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the width and the report are read, not listened to (see above)
  }, [range, measured]);

  const extend = useCallback((next: GridRange, previous: GridRange) => {
    extending.current = true;
    prependedDays.current += next.before - previous.before;
    setGrid(next);
  }, []);

  const onScroll = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    setScrollLeft(element.scrollLeft);
    reportVisibleDate();
    if (extending.current) return;
    const side = extensionSide({ left: element.scrollLeft, visibleWidth: element.clientWidth, scrollWidth: element.scrollWidth }, columnWidth);
    if (side) extend(extendRange(grid, side), grid);
  }, [scroller, columnWidth, grid, extend, reportVisibleDate]);

  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const reveal = useCallback(
    (start: Instant, id: string) => {
      const element = scroller.current;
      if (!element) return;
      const step = revealStep(start, grid, range, columnWidth, cfg, { width: element.clientWidth, height: element.clientHeight });
      if (step.kind === "extend") {
        pendingReveal.current = { start, id };
        extend(step.range, grid);
        return;
      }
      pendingReveal.current = null;
      element.scrollTo({ left: step.target.left, top: step.target.top, behavior: "smooth" });
      clearTimeout(flashTimer.current);
      setFlashId(id);
      flashTimer.current = setTimeout(() => setFlashId(null), REVEAL_FLASH_MS);
    },
    [scroller, grid, range, columnWidth, cfg, extend],
  );
  useEffect(() => () => clearTimeout(flashTimer.current), []);
  useEffect(() => {
    const waiting = pendingReveal.current;
    if (waiting) reveal(waiting.start, waiting.id);
  }, [range, reveal]);

  // The date moves on while the window stays open: the range follows it (the clock re-reads the
  // time every minute and on wake), and "today" widens it first when it must.
  const pendingToday = useRef(false);
  useEffect(() => {
    const next = rangeFollowingToday(grid, range, now);
    if (next && !extending.current) extend(next, grid);
  }, [now, grid, range, extend]);

  useEffect(() => {
    boardApi.current = {
      scrollToToday() {
        const element = scroller.current;
        if (!element) return;
        const wider = rangeFollowingToday(grid, range, Date.now());
        if (wider) {
          pendingToday.current = true;
          extend(wider, grid);
          return;
        }
        const target = scrollToTodayTarget(Date.now(), range, columnWidth, cfg, {
          height: element.clientHeight,
          stickyHeaderHeight: header.current?.offsetHeight ?? 0,
        });
        element.scrollTo({ left: target.left, top: target.top, behavior: "smooth" });
      },
      scrollByDays(days) {
        const element = scroller.current;
        if (element) element.scrollTo({ left: scrollByDaysTarget(element.scrollLeft, days, columnWidth), behavior: "smooth" });
      },
      revealTask: reveal,
    };
    if (pendingToday.current) {
      pendingToday.current = false;
      boardApi.current.scrollToToday();
    }
  }, [boardApi, scroller, header, grid, range, columnWidth, cfg, reveal, extend]);
  useEffect(() => {
    const handle = boardApi;
    return () => {
      handle.current = null;
    };
  }, [boardApi]);

  return { range, scrollLeft, flashId, onScroll };
}
