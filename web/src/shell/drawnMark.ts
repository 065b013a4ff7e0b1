// Performance marks of the start, which the desktop benchmark reads to time it from the
// program's exec: the first frame that shows a screen ("moradune:<screen>-drawn") and, before
// it, the first time each stage of a signed-in start was reached ("moradune:<stage>").
const marked = new Set<string>();

export type StartStage = "session-checked" | "sync-connected" | "token-sent" | "first-results";
type Screen = "planner" | "sign-in";

const drawn = new Set<Screen>();
const waiting = new Map<Screen, Set<() => void>>();

export function markFirstDrawn(screen: Screen): void {
  if (marked.has(screen)) return;
  marked.add(screen);
  requestAnimationFrame(() => {
    performance.mark(`moradune:${screen}-drawn`);
    // The callbacks run once that frame is out.
    setTimeout(() => {
      drawn.add(screen);
      const callbacks = waiting.get(screen);
      waiting.delete(screen);
      for (const callback of callbacks ?? []) callback();
    }, 0);
  });
}

/** Calls back once the screen's first frame is out (at once if it is already). Answers the stop. */
export function afterFirstDrawn(screen: Screen, callback: () => void): () => void {
  if (drawn.has(screen)) {
    const timer = setTimeout(callback, 0);
    return () => clearTimeout(timer);
  }
  let callbacks = waiting.get(screen);
  if (!callbacks) waiting.set(screen, (callbacks = new Set()));
  const own = () => callback();
  callbacks.add(own);
  return () => callbacks.delete(own);
}

export function markStage(stage: StartStage): void {
  if (marked.has(stage)) return;
  marked.add(stage);
  performance.mark(`moradune:${stage}`);
}
