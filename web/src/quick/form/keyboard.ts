// The form's keys. A key pressed while an input method composes belongs to the composition:
// it never submits, moves the highlight or takes a suggestion.

export interface KeyFacts {
  key: string;
  ctrlKey: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  isComposing?: boolean;
  keyCode?: number;
  /** The native event's own facts, where a wrapper (React) sits in between. */
  nativeEvent?: { isComposing?: boolean; keyCode?: number };
}

export const COMPOSITION_KEY_CODE = 229;

export function isComposing(event: KeyFacts): boolean {
  return (
    event.isComposing === true ||
    event.keyCode === COMPOSITION_KEY_CODE ||
    event.nativeEvent?.isComposing === true ||
    event.nativeEvent?.keyCode === COMPOSITION_KEY_CODE
  );
}

export type KeyAction = "next" | "previous" | "take" | "close-list" | "submit";

export function keyAction(event: KeyFacts, listOpen: boolean): KeyAction | null {
  if (isComposing(event)) return null;
  const plainCtrl = event.ctrlKey && !event.metaKey && !event.altKey;
  if (listOpen) {
    if (event.key === "ArrowDown" || (plainCtrl && event.key === "n")) return "next";
    if (event.key === "ArrowUp" || (plainCtrl && event.key === "p")) return "previous";
    if (event.key === "Enter" || event.key === "Tab") return "take";
    if (event.key === "Escape") return "close-list";
    return null;
  }
  return event.key === "Enter" ? "submit" : null;
}

/** The highlight after a move; wraps around at both ends. */
export function movedHighlight(index: number, count: number, action: "next" | "previous"): number {
  if (count <= 0) return 0;
  return action === "next" ? (index + 1) % count : (index - 1 + count) % count;
}
