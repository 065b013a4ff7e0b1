// Rows glide from their old to their new place after each change of order.

import { useLayoutEffect, useRef } from "react";

const GLIDE = "transform 180ms cubic-bezier(0.2, 0, 0, 1)";

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** Elements register under a key; `order` changes whenever the list is rearranged. */
export function useGlide(order: string): (key: string) => (element: HTMLElement | null) => void {
  const elements = useRef(new Map<string, HTMLElement>());
  const tops = useRef(new Map<string, number>());
  const refs = useRef(new Map<string, (element: HTMLElement | null) => void>());

  useLayoutEffect(() => {
    const previous = tops.current;
    const next = new Map<string, number>();
    const animate = !reducedMotion();
    for (const [key, element] of elements.current) {
      const top = element.getBoundingClientRect().top;
      next.set(key, top);
      const before = previous.get(key);
      if (!animate || before === undefined || before === top) continue;
      element.style.transition = "none";
      element.style.transform = `translateY(${before - top}px)`;
      requestAnimationFrame(() => {
        element.style.transition = GLIDE;
        element.style.transform = "";
      });
    }
    tops.current = next;
  }, [order]);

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
