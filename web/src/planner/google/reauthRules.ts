// Which connections need a re-authorisation notice, and the notices' identities.

import type { CalendarOverview, GoogleConnection } from "../../domain/records";

export const REAUTH_PREFIX = "google-reauth:";

export function reauthConnections(overview: CalendarOverview | undefined): GoogleConnection[] {
  return (overview?.connections ?? []).filter((connection) => connection.status === "reauth_required");
}

export function reauthToastId(connection: GoogleConnection): string {
  return `${REAUTH_PREFIX}${connection._id}`;
}

/** Notices shown before that no longer have a connection needing them. */
export function staleNotices(shown: ReadonlySet<string>, current: readonly GoogleConnection[]): string[] {
  const wanted = new Set(current.map(reauthToastId));
  return [...shown].filter((id) => !wanted.has(id));
}
