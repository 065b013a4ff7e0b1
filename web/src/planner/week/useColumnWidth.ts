// The width of one day column: the user's dragged width, else whole days fitted to the measured panel.
// A drag on a heading's edge or a double click on it changes the width; the scroller keeps the same
// days in view through the anchor the gesture leaves.

import { useCallback, useLayoutEffect, useRef, useState, type MutableRefObject, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { localPreferences } from "../../prefs";
import {
  columnResizeAnchor,
  columnResizeWidth,
  DAY_COL_WIDTH_DEFAULT,
  fittedColumnWidth,
  GUTTER_WIDTH,
  readDayColumnWidth,
  type ColumnResizeAnchor,
} from "./layout";

export interface ColumnWidth {
  columnWidth: number;
  /** False until the scroller has been measured. */
  measured: boolean;
  /** Where the last width change was made from; the scroller takes it once the new width is drawn. */
  resizeAnchor: MutableRefObject<ColumnResizeAnchor | null>;
  startColumnResize(event: ReactPointerEvent, column: number): void;
  resetColumnWidth(column: number): void;
}

export function useColumnWidth(scroller: RefObject<HTMLDivElement | null>): ColumnWidth {
  const [userWidth, setUserWidth] = useState(() => readDayColumnWidth(localPreferences()));
  // The days' panel: the scroller without the time axis; null until it is measured.
  const [panelWidth, setPanelWidth] = useState<number | null>(null);
  const columnWidth = userWidth ?? (panelWidth === null ? DAY_COL_WIDTH_DEFAULT : fittedColumnWidth(panelWidth));
  const resizeAnchor = useRef<ColumnResizeAnchor | null>(null);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => setPanelWidth(element.clientWidth - GUTTER_WIDTH);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [scroller]);

  const startColumnResize = useCallback(
    (event: ReactPointerEvent, column: number) => {
      const element = scroller.current;
      if (!element || event.button !== 0) return;
      event.preventDefault();
      event.stopPropagation();
      const anchor = columnResizeAnchor(element.scrollLeft, columnWidth, column);
      const scrollerLeft = element.getBoundingClientRect().left;
      let width = columnWidth;
      document.body.classList.add("is-col-resizing");
      const move = (moveEvent: PointerEvent) => {
        width = columnResizeWidth(moveEvent.clientX, scrollerLeft, anchor.span);
        resizeAnchor.current = anchor;
        setUserWidth(width);
      };
      const up = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
        document.body.classList.remove("is-col-resizing");
        if (width !== columnWidth) localPreferences().dayColWidth.write(Math.round(width));
      };
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
    },
    [scroller, columnWidth],
  );

  // Back to the default: whole days sharing the panel again.
  const resetColumnWidth = useCallback(
    (column: number) => {
      const element = scroller.current;
      if (!element) return;
      resizeAnchor.current = columnResizeAnchor(element.scrollLeft, columnWidth, column);
      setUserWidth(null);
      localPreferences().dayColWidth.write(null);
    },
    [scroller, columnWidth],
  );

  return { columnWidth, measured: panelWidth !== null, resizeAnchor, startColumnResize, resetColumnWidth };
}
