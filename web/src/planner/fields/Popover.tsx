// A menu under a control, drawn inside the enclosing dialog so that it stays above it: 4 px below
// its anchor, left-aligned, never past the window's bottom; a press outside or Escape closes it.

import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";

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
  children?: ReactNode;
}

export function Popover({ anchor, onClose, className, width, maxHeight, insideOf, closeOnEscape = true, testId, children }: PopoverProps) {
  const box = useRef<HTMLDivElement>(null);
  const [style, setStyle] = useState<CSSProperties>({ visibility: "hidden" });
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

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

  useEffect(() => {
    const press = (event: PointerEvent) => {
      const target = event.target as Node;
      if (box.current?.contains(target) || anchor.current?.contains(target) || insideOf?.current?.contains(target)) return;
      onCloseRef.current();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !closeOnEscape) return;
      // The menu takes the Escape; the dialog under it stays open.
      event.preventDefault();
      event.stopPropagation();
      onCloseRef.current();
    };
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [anchor, insideOf, closeOnEscape]);

  const host = anchor.current?.closest(".modal-dialog") ?? document.body;
  return createPortal(
    <div ref={box} className={`field-popover ${className}`} style={style} data-testid={testId}>
      {children}
    </div>,
    host,
  );
}
