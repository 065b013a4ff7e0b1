// The grip between the week grid and the inbox: dragged, or moved with the arrow keys when focused;
// the width is stored once the press ends, and only when it changed.

import { useRef } from "react";
import { localPreferences } from "../../prefs";
import { INBOX_WIDTH_MAX, INBOX_WIDTH_MIN, splitterKeyWidth, splitterWidth } from "./inboxRules";

export interface InboxSplitterProps {
  /** The inbox's width on screen. */
  width: number;
  onWidth(width: number): void;
}

export function InboxSplitter({ width, onWidth }: InboxSplitterProps) {
  const press = useRef<{ x: number; width: number; moved: number | null } | null>(null);
  const end = () => {
    const moved = press.current?.moved ?? null;
    press.current = null;
    document.body.classList.remove("is-splitter-dragging");
    if (moved !== null) localPreferences().inboxWidth.write(Math.round(moved));
  };
  return (
    <div
      className="inbox-splitter"
      role="separator"
      aria-orientation="vertical"
      aria-label="インボックスの幅"
      aria-valuenow={Math.round(width)}
      aria-valuemin={INBOX_WIDTH_MIN}
      aria-valuemax={INBOX_WIDTH_MAX}
      tabIndex={0}
      title="ドラッグでインボックス幅を調整"
      data-testid="inbox-splitter"
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        event.currentTarget.setPointerCapture(event.pointerId);
        press.current = { x: event.clientX, width, moved: null };
        document.body.classList.add("is-splitter-dragging");
      }}
      onPointerMove={(event) => {
        const pressed = press.current;
        if (!pressed || event.clientX === pressed.x) return;
        pressed.moved = splitterWidth(pressed.width, pressed.x, event.clientX);
        onWidth(pressed.moved);
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={(event) => {
        const next = splitterKeyWidth(width, event.key, event.shiftKey);
        if (next === null) return;
        event.preventDefault();
        onWidth(next);
        localPreferences().inboxWidth.write(next);
      }}
    />
  );
}
