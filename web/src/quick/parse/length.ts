// "45分", "1時間半", "2h30m": the first length in the line. Units are case-sensitive, so "2H" stays text.

import { WHITE_SPACE } from "./text";

const HOUR_UNIT = "(?:時間|hours?|hrs?|h)";
const MINUTE_UNIT = "(?:分|minutes?|mins?|m)";
const S = `${WHITE_SPACE}*`;

// The hour form comes first so that "2h30m" is read whole; only the hour form takes a decimal part.
const LENGTH = new RegExp(
  `(?:^|${WHITE_SPACE})` +
    `(?:(\\d+(?:\\.\\d+)?)${S}${HOUR_UNIT}(?:(半)|${S}(\\d+)${S}${MINUTE_UNIT})?` +
    `|(\\d+)${S}${MINUTE_UNIT})` +
    `(?=${WHITE_SPACE}|$)`,
  "u",
);

/** The first length cut out (replaced by a space), in whole minutes. */
export function takeLength(text: string): { rest: string; durationMin?: number } {
  const match = LENGTH.exec(text);
  if (match === null) return { rest: text };
  const [whole, hours, half, extraMinutes, minutes] = match;
  const durationMin =
    hours === undefined
      ? Number(minutes)
      : Math.round(Number(hours) * 60) + (half === undefined ? 0 : 30) + (extraMinutes === undefined ? 0 : Number(extraMinutes));
  return { rest: `${text.slice(0, match.index)} ${text.slice(match.index + whole.length)}`, durationMin };
}
