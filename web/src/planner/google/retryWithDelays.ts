// Attempts a call again after each of a few delays, unless the error says another try is useless.

export interface RetryOptions {
  delays?: readonly number[];
  retryable?: (reason: unknown) => boolean;
  onRetry?: (reason: unknown, retry: number) => void;
  /** Waits the delay; a timer unless a test gives its own. */
  wait?: (ms: number) => Promise<void>;
}

export const DEFAULT_RETRY_DELAYS: readonly number[] = [600, 2000];

const timerWait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function retryWithDelays<T>(call: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const delays = options.delays ?? DEFAULT_RETRY_DELAYS;
  const wait = options.wait ?? timerWait;
  for (let retry = 0; ; retry++) {
    try {
      return await call();
    } catch (reason) {
      const delay = delays[retry];
      if (delay === undefined || (options.retryable && !options.retryable(reason))) throw reason;
      options.onRetry?.(reason, retry + 1);
      await wait(delay);
    }
  }
}
