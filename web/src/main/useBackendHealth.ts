import { useCallback, useEffect, useRef, useState } from "react";
import { checkHealth, healthRetryDelayMs } from "../backend/health";

export type BackendHealth =
  | { phase: "checking" }
  | { phase: "connected" }
  | { phase: "failed"; reason: string; retryAt: number };

/** Checks the health endpoint until it answers, waiting longer after each failure in a row. */
export function useBackendHealth(healthUrl: string): { health: BackendHealth; retryNow: () => void } {
  const [health, setHealth] = useState<BackendHealth>({ phase: "checking" });
  const retryNowRef = useRef<() => void>(() => {});

  useEffect(() => {
    const controller = new AbortController();
    let failures = 0;
    let retryTimer: ReturnType<typeof setTimeout> | undefined;
    let checking = false;

    const check = async () => {
      if (checking) return;
      checking = true;
      clearTimeout(retryTimer);
      setHealth({ phase: "checking" });
      const result = await checkHealth(healthUrl, { signal: controller.signal });
      checking = false;
      if (controller.signal.aborted) return;
      if (result.ok) {
        setHealth({ phase: "connected" });
        return;
      }
      failures += 1;
      const delay = healthRetryDelayMs(failures);
      console.warn(`[backend] ${healthUrl}: ${result.reason}`);
      setHealth({ phase: "failed", reason: result.reason, retryAt: Date.now() + delay });
      retryTimer = setTimeout(() => void check(), delay);
    };

    retryNowRef.current = () => void check();
    void check();
    return () => {
      controller.abort();
      clearTimeout(retryTimer);
    };
  }, [healthUrl]);

  const retryNow = useCallback(() => retryNowRef.current(), []);
  return { health, retryNow };
}
