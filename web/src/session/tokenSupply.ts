// Backend tokens for the backend client: a few quick retries while the service is unreachable,
// and a fresh look at the session when it refuses.

import type { TokenAnswer } from "./authClient";

export const TOKEN_TIME_LIMIT_MS = 10_000;
export const TOKEN_RETRY_DELAYS_MS = [500, 1500] as const;

export interface TokenSource {
  requestToken(timeoutMs: number): Promise<TokenAnswer>;
  /** Re-reads the session past any cached copy, so that one the service forgot turns signed-out. */
  recheckSession(): Promise<void>;
}

export const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

export async function supplyToken(source: TokenSource, wait: (ms: number) => Promise<void> = sleep): Promise<string | null> {
  let answer = await source.requestToken(TOKEN_TIME_LIMIT_MS);
  for (const delay of TOKEN_RETRY_DELAYS_MS) {
    if (!("none" in answer) || answer.none !== "unavailable") break;
    await wait(delay);
    answer = await source.requestToken(TOKEN_TIME_LIMIT_MS);
  }
  if ("token" in answer) return answer.token;
  if (answer.none === "unauthorized") await source.recheckSession().catch(() => {});
  return null;
}
