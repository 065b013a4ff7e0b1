// Wall-clock readings in a named zone from the engine's own zone rules (Intl), and calendar
// dates stepped as whole days, free of any zone.

import type { DateText, Instant } from "../records";

export const DAY_MS = 86_400_000;

/** A calendar date: year, month 1-12, day 1-31. */
export interface CivilDate {
  year: number;
  month: number;
  day: number;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(zone: string): Intl.DateTimeFormat {
  let formatter = formatters.get(zone);
  if (!formatter) {
    // Throws a RangeError for a name the engine does not know, before anything is cached.
    formatter = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      era: "short",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
    });
    formatters.set(zone, formatter);
  }
  return formatter;
}

/** The zone's wall-clock reading of `instant`, read as UTC, minus `instant`; whole seconds as the tz database has them. */
export function zoneOffsetMs(instant: Instant, zone: string): number {
  const seconds = Math.floor(instant / 1000) * 1000;
  const fields: Record<string, string> = {};
  for (const part of formatterFor(zone).formatToParts(seconds)) fields[part.type] = part.value;
  const yearOfEra = Number(fields.year);
  const year = fields.era === "BC" || fields.era === "B" ? 1 - yearOfEra : yearOfEra;
  const wall = new Date(0);
  wall.setUTCFullYear(year, Number(fields.month) - 1, Number(fields.day));
  wall.setUTCHours(Number(fields.hour), Number(fields.minute), Number(fields.second), 0);
  return wall.getTime() - seconds;
}

/**
 * The instant at which `zone` reads the given wall-clock time. A time the zone skips or repeats is
 * read as UTC, corrected by the offset there, and corrected once more when the offset at the result
 * differs (so a skipped time lands before the change).
 */
export function zonedWallTimeToEpoch(year: number, month: number, day: number, hour: number, minute: number, zone: string): Instant {
  const guess = civilNoon({ year, month, day }) - 12 * 3_600_000 + (hour * 60 + minute) * 60_000;
  const first = zoneOffsetMs(guess, zone);
  const candidate = guess - first;
  const second = zoneOffsetMs(candidate, zone);
  return second !== first ? guess - second : candidate;
}

/** 12:00 UTC of the date: stepping it by whole days never skips or repeats one. */
export function civilNoon(date: CivilDate): number {
  const noon = new Date(0);
  noon.setUTCFullYear(date.year, date.month - 1, date.day);
  noon.setUTCHours(12, 0, 0, 0);
  return noon.getTime();
}

export function civilDateAt(noon: number): CivilDate {
  const date = new Date(noon);
  return { year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, day: date.getUTCDate() };
}

/** The date `zone` reads at `instant`. */
export function zonedDate(instant: Instant, zone: string): CivilDate {
  return civilDateAt(Math.floor((instant + zoneOffsetMs(instant, zone)) / DAY_MS) * DAY_MS + DAY_MS / 2);
}

export function daysInMonth(year: number, month: number): number {
  return civilDateAt(civilNoon({ year, month: month + 1, day: 0 })).day;
}

/** "YYYY-MM-DD". */
export function dateText(date: CivilDate): DateText {
  const pad = (value: number, width: number) => String(value).padStart(width, "0");
  return `${pad(date.year, 4)}-${pad(date.month, 2)}-${pad(date.day, 2)}`;
}
