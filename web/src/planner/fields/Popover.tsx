// A menu under a control, drawn inside the enclosing dialog so that it stays above it: 4 px below
// its anchor, left-aligned, never past the window's bottom; a press outside or Escape closes it.

import { useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { useDismiss } from "./useDismiss";

const GAP = 4;
const WINDOW_MARGIN = 8;

export interface PopoverProps {
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
  className: string;
  /** A width in px, or at least the anchor's width and `atLeast` px. */
  width: number | { atLeast: number };
  maxHeight?: number;
  /** Elements whose presses count as inside (the anchor always does). */
  insideOf?: RefObject<HTMLElement | null>;
  /** False when the control under the menu handles Escape itself. */
  closeOnEscape?: boolean;
  testId?: string;
  /** A menu of choices: focus moves into it when it opens and back to its anchor when it closes. */
  takeFocus?: boolean;
  children?: ReactNode;
}

export function Popover({ anchor, onClose, className, width, maxHeight, insideOf, closeOnEscape = true, testId, takeFocus = false, children }: PopoverProps) {
  const box = useRef<HTMLDivElement>(null);
  const [style, setStyle] = useState<CSSProperties>({ visibility: "hidden" });

  const fixedWidth = typeof width === "number" ? width : null;
  const minimumWidth = typeof width === "number" ? 0 : width.atLeast;
  useLayoutEffect(() => {
    const rect = anchor.current?.getBoundingClientRect();
    if (!rect) return;
    const top = rect.bottom + GAP;
    const room = Math.max(120, window.innerHeight - top - WINDOW_MARGIN);
    setStyle({
      top,
      left: rect.left,
      width: fixedWidth ?? Math.max(minimumWidth, rect.width),
      maxHeight: maxHeight === undefined ? room : Math.min(maxHeight, room),
    });
  }, [anchor, fixedWidth, minimumWidth, maxHeight]);

  // Focus can enter only once the menu is placed (hidden until then).
  const placed = style.visibility !== "hidden";
  useLayoutEffect(() => {
    if (takeFocus && placed) box.current?.querySelector<HTMLElement>("button:not(:disabled), input, [tabindex]")?.focus({ preventScroll: true });
  }, [takeFocus, placed]);
  useLayoutEffect(() => {
    if (!takeFocus) return;
    const element = box.current;
    const opener = anchor.current;
    return () => {
      const focus = document.activeElement;
      if (!focus || focus === document.body || element?.contains(focus)) opener?.focus({ preventScroll: true });
    };
  }, [takeFocus, anchor]);

  // The menu takes the Escape; the dialog under it stays open.
  useDismiss(true, insideOf ? [box, anchor, insideOf] : [box, anchor], onClose, {
    escape: closeOnEscape,
    keepEscape: "menu-and-default",
  });

  const host = anchor.current?.closest(".modal-dialog") ?? document.body;
  return createPortal(
    <div ref={box} className={`field-popover ${className}`} style={style} data-testid={testId}>
      {children}
    </div>,
    host,
  );
}
