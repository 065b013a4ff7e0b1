// The grip between the week grid and the inbox; the width is stored once the press ends.

import { useRef } from "react";
import { localPreferences } from "../../prefs";
import { splitterWidth } from "./inboxRules";

export interface InboxSplitterProps {
  /** The right edge of the page body, which the width is measured from. */
  bodyRight(): number;
  onWidth(width: number): void;
}

export function InboxSplitter({ bodyRight, onWidth }: InboxSplitterProps) {
  const width = useRef<number | null>(null);
  const end = () => {
    if (width.current === null) return;
    localPreferences().inboxWidth.write(Math.round(width.current));
    width.current = null;
    document.body.style.cursor = "";
    document.body.style.userSelect = "";
  };
  return (
    <div
      className="inbox-splitter"
      role="separator"
      aria-orientation="vertical"
      title="ドラッグでインボックス幅を調整"
      data-testid="inbox-splitter"
      onPointerDown={(event) => {
        event.preventDefault();
        event.currentTarget.setPointerCapture(event.pointerId);
        width.current = splitterWidth(event.clientX, bodyRight());
        document.body.style.cursor = "col-resize";
        document.body.style.userSelect = "none";
      }}
      onPointerMove={(event) => {
        if (width.current === null) return;
        width.current = splitterWidth(event.clientX, bodyRight());
        onWidth(width.current);
      }}
      onPointerUp={end}
      onPointerCancel={end}
    />
  );
}
