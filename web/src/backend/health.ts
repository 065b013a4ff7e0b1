// Reachability of the backend through its health endpoint, checked before anything else talks to it.

export type HealthResult = { ok: true } | { ok: false; reason: string };

export const HEALTH_TIMEOUT_MS = 5000;

export interface HealthCheckOptions {
  fetch?: typeof fetch;
  timeoutMs?: number;
  signal?: AbortSignal;
}

/** One GET of the health endpoint; never rejects, a failure comes back as a reason to show. */
export async function checkHealth(url: string, options: HealthCheckOptions = {}): Promise<HealthResult> {
  const { fetch: fetchImpl = globalThis.fetch, timeoutMs = HEALTH_TIMEOUT_MS, signal } = options;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  const forwardAbort = () => controller.abort();
  signal?.addEventListener("abort", forwardAbort);
  if (signal?.aborted) controller.abort();
  try {
    const response = await fetchImpl(url, { cache: "no-store", signal: controller.signal });
    if (response.ok) return { ok: true };
    return { ok: false, reason: `HTTP ${response.status}` };
  } catch {
    if (timedOut) return { ok: false, reason: `${Math.ceil(timeoutMs / 1000)} 秒以内に応答がありませんでした` };
    if (controller.signal.aborted) return { ok: false, reason: "中断しました" };
    return { ok: false, reason: "応答がありません" };
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", forwardAbort);
  }
}

const FIRST_RETRY_MS = 1000;
const LONGEST_RETRY_MS = 30_000;

/** Wait before the next check after `failures` failed checks in a row: 1, 2, 4 ... 30 s. */
export function healthRetryDelayMs(failures: number): number {
  const doublings = Math.max(0, Math.floor(failures) - 1);
  return Math.min(LONGEST_RETRY_MS, FIRST_RETRY_MS * 2 ** Math.min(doublings, 16));
}
