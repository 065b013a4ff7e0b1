// What the calendar feed section shows, as plain rules: the backend answers whether a feed can be
// reached at all and whether it is on; the address itself exists only in the answer that made it.

export interface CalendarFeedState {
  /** False for a backend that only this computer reaches (the embedded one on 127.0.0.1). */
  available: boolean;
  enabled: boolean;
  includeNotes?: boolean;
}

export type FeedView =
  | { kind: "loading" }
  | { kind: "unreachable" }
  | { kind: "off" }
  | { kind: "on"; includeNotes: boolean; address: string | null };

export function feedView(state: CalendarFeedState | undefined, freshAddress: string | null): FeedView {
  if (state === undefined) return { kind: "loading" };
  if (!state.available) return { kind: "unreachable" };
  if (!state.enabled) return { kind: "off" };
  return { kind: "on", includeNotes: state.includeNotes === true, address: freshAddress };
}

/** The full https address of a feed path on the backend the documents talk to. */
export function feedAddress(path: string, backendHttpBase: string): string {
  return new URL(path, `${backendHttpBase}/`).toString();
}
