// Pure rules of the Googleカレンダー page: what each calendar shows, when an account may be added,
// and what an appearance save sends.

import type { CalendarOverview, Colour, GoogleConnection } from "../../domain/records";
import { trimText } from "../../domain/trimText";
import { DEFAULT_CALENDAR_EMOJI } from "../../planner/google/eventRules";

export const DISPLAY_NAME_LIMIT = 80;

export function shownName(calendar: { name: string; displayName?: string | undefined }): string {
  const own = trimText(calendar.displayName ?? "");
  return own !== "" ? own : calendar.name;
}

export function shownColour(calendar: { color: Colour; displayColor?: Colour | undefined }): Colour {
  return calendar.displayColor ?? calendar.color;
}

export function shownEmoji(calendar: { emoji?: string | undefined }): string {
  return calendar.emoji ?? DEFAULT_CALENDAR_EMOJI;
}

export type StatusLook = { text: string; ok: boolean };

export function statusLook(connection: GoogleConnection): StatusLook {
  if (connection.status === "connected") return { text: "接続済み", ok: true };
  if (connection.status === "reauth_required") return { text: "再認証が必要です", ok: false };
  return { text: "同期エラー", ok: false };
}

/** "接続数 n/max" like the other counters, with "-" while the overview loads. */
export function connectionCount(overview: CalendarOverview | undefined): string {
  return overview ? `接続数 ${overview.connections.length}/${overview.maxAccounts}` : "接続数 -/-";
}

export function canAddAccount(overview: CalendarOverview | undefined, running: string | null): boolean {
  return overview !== undefined && running === null && overview.connections.length < overview.maxAccounts;
}

export interface AppearanceDraft {
  displayName: string;
  emoji?: string | undefined;
  emojiSvg?: string | undefined;
  displayColor?: Colour | undefined;
}

export type AppearanceArgs = {
  calendarId: string;
  displayName?: string;
  emoji?: string;
  emojiSvg?: string;
  displayColor?: Colour;
};

/** The save's arguments: every field trimmed, and left out when empty so that the backend clears it. */
export function appearanceArgs(calendarId: string, draft: AppearanceDraft): AppearanceArgs {
  const args: AppearanceArgs = { calendarId };
  const name = trimText(draft.displayName).slice(0, DISPLAY_NAME_LIMIT);
  if (name !== "") args.displayName = name;
  if (draft.emoji) args.emoji = draft.emoji;
  if (draft.emoji && draft.emojiSvg) args.emojiSvg = draft.emojiSvg;
  if (draft.displayColor) args.displayColor = draft.displayColor;
  return args;
}

/** The overview with one calendar's visibility changed, shown while the backend confirms it. */
export function withCalendarVisible(overview: CalendarOverview, calendarId: string, visible: boolean): CalendarOverview {
  return {
    ...overview,
    connections: overview.connections.map((connection) => ({
      ...connection,
      calendars: connection.calendars.map((calendar) => (calendar._id === calendarId ? { ...calendar, visible } : calendar)),
    })),
  };
}

/**
 * The page's one running operation (add, refresh, re-authorise, disconnect). Taken at once, not
 * after a render, so that a second press cannot start a second operation; freed only by the
 * operation that holds it.
 */
export class OperationSlot {
  private holder: string | null = null;

  take(key: string): boolean {
    if (this.holder !== null) return false;
    this.holder = key;
    return true;
  }

  free(key: string): void {
    if (this.holder === key) this.holder = null;
  }
}
