import { useEffect, useState } from "react";

/** Milliseconds from `now` to the next whole minute (a full minute on the minute itself). */
export function msToNextMinute(now: number): number {
  return 60_000 - (((now % 60_000) + 60_000) % 60_000);
}

/** The time, re-read on every whole minute and at once when the window comes back. */
export function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      clearTimeout(timer);
      const current = Date.now();
      setNow(current);
      timer = setTimeout(tick, msToNextMinute(current));
    };
    const onVisible = () => {
      if (document.visibilityState === "visible") tick();
    };
    timer = setTimeout(tick, msToNextMinute(Date.now()));
    window.addEventListener("focus", tick);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("focus", tick);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
  return now;
}
