// The ring over the form while a task is added: it spins, closes, fills with the category's
// colour and draws a check mark, then tells the host it may close.

import { useEffect, useRef, useState, type CSSProperties } from "react";
import { doneSteps, NORMAL_TIMINGS, REDUCED_MOTION_QUERY, REDUCED_TIMINGS, type ProgressPhase } from "./progress";
import type { SubmitStatus } from "./useQuickAddSubmitter";

export function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(REDUCED_MOTION_QUERY).matches;
}

/** The form's fade beside the overlay: its variable goes on their common ancestor. */
export function formFadeStyle(reduced: boolean): CSSProperties {
  return { "--progress-fade": `${(reduced ? REDUCED_TIMINGS : NORMAL_TIMINGS).fade}ms` } as CSSProperties;
}

export function ProgressOverlay({ status, color, onDone }: { status: SubmitStatus; color: string; onDone: () => void }) {
  const [reduced] = useState(prefersReducedMotion);
  const timings = reduced ? REDUCED_TIMINGS : NORMAL_TIMINGS;
  const [phase, setPhase] = useState<ProgressPhase>("idle");
  const addingSince = useRef(0);
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;

  useEffect(() => {
    if (status === "idle") {
      setPhase("idle");
      return;
    }
    if (status === "adding") {
      addingSince.current = performance.now();
      setPhase("start");
      let second = 0;
      const first = requestAnimationFrame(() => {
        second = requestAnimationFrame(() => setPhase("spin"));
      });
      return () => {
        cancelAnimationFrame(first);
        cancelAnimationFrame(second);
      };
    }
    const timers = doneSteps(timings, performance.now() - addingSince.current).map((step) =>
      setTimeout(() => ("done" in step ? onDoneRef.current() : setPhase(step.phase)), step.at),
    );
    return () => timers.forEach(clearTimeout);
  }, [status, timings]);

  const style = {
    "--progress-color": color,
    "--progress-appear": `${timings.appear}ms`,
    "--progress-close": `${timings.close}ms`,
    "--progress-fill": `${timings.fill}ms`,
    "--progress-draw": `${timings.draw}ms`,
  } as CSSProperties;

  return (
    <div
      className={`quick-progress quick-progress--${phase}${reduced ? " is-reduced" : ""}`}
      data-testid="quick-add-progress"
      data-phase={phase}
      style={style}
      aria-hidden={phase === "idle"}
    >
      <span className="quick-progress__status" role="status">
        {status === "adding" ? "追加しています" : status === "done" ? "追加しました" : ""}
      </span>
      <svg className="quick-progress__ring" viewBox="0 0 24 24" width="56" height="56" aria-hidden="true">
        <circle className="quick-progress__disc" cx="12" cy="12" r="10" />
        <circle className="quick-progress__arc" cx="12" cy="12" r="10" pathLength="100" />
        <path className="quick-progress__check" d="M5.5 12.5 10 17 18.5 7.5" pathLength="100" />
      </svg>
    </div>
  );
}
