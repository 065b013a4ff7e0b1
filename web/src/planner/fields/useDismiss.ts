// The rule every floating menu shares: a press outside it or Escape closes it.

import { useEffect, useRef, type RefObject } from "react";

export interface DismissOptions {
  /** Whether Escape closes it too (true unless the control under the menu handles Escape). */
  escape?: boolean;
  /**
   * How far a closing Escape goes: "menu" stops it there, so a dialog under the menu stays
   * open; "menu-and-default" also cancels its default action; unset lets it go on.
   */
  keepEscape?: "menu" | "menu-and-default";
}

/** While `active`, a press outside every element of `inside`, or Escape, calls `onDismiss`. */
export function useDismiss(
  active: boolean,
  inside: readonly RefObject<Element | null>[],
  onDismiss: () => void,
  { escape = true, keepEscape }: DismissOptions = {},
): void {
  const latest = useRef({ inside, onDismiss });
  latest.current = { inside, onDismiss };

  useEffect(() => {
    if (!active) return;
    const press = (event: PointerEvent) => {
      const target = event.target as Node;
      if (latest.current.inside.some((element) => element.current?.contains(target))) return;
      latest.current.onDismiss();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !escape) return;
      if (keepEscape === "menu-and-default") event.preventDefault();
      if (keepEscape) event.stopPropagation();
      latest.current.onDismiss();
    };
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [active, escape, keepEscape]);
}
