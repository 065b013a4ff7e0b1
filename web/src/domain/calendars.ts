import type { Colour, ConnectedCalendar } from "./records";
import { trimText } from "./trimText";

type Named = Pick<ConnectedCalendar, "name" | "displayName">;
type Coloured = Pick<ConnectedCalendar, "color" | "displayColor">;

/** The user's own name when it has any text, else Google's. */
export function calendarShownName(calendar: Named): string {
  const own = trimText(calendar.displayName ?? "");
  return own ? own : calendar.name;
}

export function calendarShownColor(calendar: Coloured): Colour {
  return calendar.displayColor || calendar.color;
}
