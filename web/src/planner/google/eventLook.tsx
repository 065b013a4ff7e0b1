// What a Google event looks like on the planner: its colours, emoji, tooltip and label, and the
// press that opens its page at Google.

import { createContext, useCallback, useContext } from "react";
import type { GoogleEvent } from "../../domain/records";
import { EmojiImage } from "../../emoji/EmojiImage";
import { openExternal } from "../../shell/openExternal";
import { useToasts } from "../frame/ToastService";
import { DEFAULT_CALENDAR_EMOJI, PUBLISHED_CALENDAR } from "./eventRules";

export function eventColor(event: GoogleEvent): string {
  return event.eventColor ?? event.calendarColor;
}

/** The event colour at alpha 0x14 as the background, and the colour itself for the border. */
export function eventColours(event: GoogleEvent): { background: string; border: string } {
  const colour = eventColor(event);
  return { background: `${colour}14`, border: colour };
}

export function eventTooltip(event: GoogleEvent): string {
  return `${event.title} — ${event.calendarName}`;
}

export function eventLabel(event: GoogleEvent): string {
  return event.provider === PUBLISHED_CALENDAR ? `カレンダーの予定: ${event.title}` : `Googleカレンダーの予定: ${event.title}`;
}

/** The calendar's own picture, else its emoji name, else the default calendar emoji. */
export function eventEmoji(event: GoogleEvent, svgs: ReadonlyMap<string, string>): { name: string; svg: string | undefined } {
  const svg = svgs.get(event.calendarId);
  return { name: event.calendarEmoji ?? DEFAULT_CALENDAR_EMOJI, svg };
}

const NO_SVGS: ReadonlyMap<string, string> = new Map();
export const CalendarEmojiContext = createContext<ReadonlyMap<string, string>>(NO_SVGS);

export function EventEmoji({ event, size = 14 }: { event: GoogleEvent; size?: number }) {
  const { name, svg } = eventEmoji(event, useContext(CalendarEmojiContext));
  return <EmojiImage className="google-event__emoji" name={name} svg={svg} size={size} />;
}

export function ExternalLinkIcon() {
  return (
    <svg className="google-event__link" viewBox="0 0 16 16" width="10" height="10" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M9 2.5h4.5V7M13.5 2.5L7.5 8.5M11.5 9.5v3.5h-9v-9H6" />
    </svg>
  );
}

/** Opens the event's page in the browser; an event without a link does nothing. */
export function useOpenEventLink(): (event: GoogleEvent) => void {
  const toasts = useToasts();
  return useCallback(
    (event: GoogleEvent) => {
      if (!event.htmlLink) return;
      openExternal(event.htmlLink).catch((reason: unknown) =>
        toasts.show({ variant: "error", message: reason instanceof Error ? reason.message : String(reason) }),
      );
    },
    [toasts],
  );
}
