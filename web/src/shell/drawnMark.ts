// The first frame that shows a screen, as a performance mark ("moradune:<screen>-drawn"): the
// desktop benchmark reads it to time the start from the program's exec.
const marked = new Set<string>();

export function markFirstDrawn(screen: "planner" | "sign-in"): void {
  if (marked.has(screen)) return;
  marked.add(screen);
  requestAnimationFrame(() => performance.mark(`moradune:${screen}-drawn`));
}
