// Rows glide from their old to their new place after each change of order.

import { useLayoutEffect, useRef } from "react";

const GLIDE = "transform 180ms cubic-bezier(0.2, 0, 0, 1)";

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** What the glide reads of a row: its offset in the list, which neither scrolling nor a running glide moves. */
export interface GlideRow {
  readonly offsetTop: number;
}

/** Each row's offset now, and how far each row that was there before has to come from. */
export function glideShifts(before: ReadonlyMap<string, number>, rows: ReadonlyMap<string, GlideRow>): { tops: Map<string, number>; shifts: Map<string, number> } {
  const tops = new Map<string, number>();
  const shifts = new Map<string, number>();
  for (const [key, row] of rows) {
    tops.set(key, row.offsetTop);
    const previous = before.get(key);
    if (previous !== undefined && previous !== row.offsetTop) shifts.set(key, previous - row.offsetTop);
  }
  return { tops, shifts };
}

/** Elements register under a key; `order` changes whenever the list is rearranged. */
export function useGlide(order: string): (key: string) => (element: HTMLElement | null) => void {
  const elements = useRef(new Map<string, HTMLElement>());
  const tops = useRef(new Map<string, number>());
  const lastOrder = useRef(order);
  const refs = useRef(new Map<string, (element: HTMLElement | null) => void>());

  // Measured after every commit, so that the places a change starts from are never stale.
  useLayoutEffect(() => {
    const { tops: now, shifts } = glideShifts(tops.current, elements.current);
    tops.current = now;
    const rearranged = order !== lastOrder.current;
    lastOrder.current = order;
    if (!rearranged || reducedMotion()) return;
    for (const [key, shift] of shifts) {
      const element = elements.current.get(key);
      if (!element) continue;
      element.style.transition = "none";
      element.style.transform = `translateY(${shift}px)`;
      requestAnimationFrame(() => {
        element.style.transition = GLIDE;
        element.style.transform = "";
      });
    }
  });

  return (key: string) => {
    let ref = refs.current.get(key);
    if (!ref) {
      ref = (element) => {
        if (element) elements.current.set(key, element);
        else elements.current.delete(key);
      };
      refs.current.set(key, ref);
    }
    return ref;
  };
}
