// Performance marks of the start, which the desktop benchmark reads to time it from the
// program's exec: the first frame that shows a screen ("moradune:<screen>-drawn") and, before
// it, the first time each stage of a signed-in start was reached ("moradune:<stage>").
const marked = new Set<string>();

export type StartStage = "session-checked" | "sync-connected" | "token-sent" | "first-results";

export function markFirstDrawn(screen: "planner" | "sign-in"): void {
  if (marked.has(screen)) return;
  marked.add(screen);
  requestAnimationFrame(() => performance.mark(`moradune:${screen}-drawn`));
}

export function markStage(stage: StartStage): void {
  if (marked.has(stage)) return;
  marked.add(stage);
  performance.mark(`moradune:${stage}`);
}
