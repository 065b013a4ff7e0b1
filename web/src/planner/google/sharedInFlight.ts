// One pending call per key: a second caller with the same key gets the first caller's promise.

export class InFlightRegistry {
  private readonly pending = new Map<string, Promise<unknown>>();

  run<T>(key: string, call: () => Promise<T>): Promise<T> {
    const existing = this.pending.get(key);
    if (existing) return existing as Promise<T>;
    const started = call();
    this.pending.set(key, started);
    const settle = () => {
      if (this.pending.get(key) === started) this.pending.delete(key);
    };
    started.then(settle, settle);
    return started;
  }
}

/** The document's registry, shared by the calendar and the reminder scheduler. */
export const sharedInFlight = new InFlightRegistry();
