// "45分", "1時間半", "2h30m": the first length in the line. Units are case-sensitive, so "2H" stays text.

import { WHITE_SPACE, isWhiteSpace } from "./text";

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

/** Where the first length stands (without the white space before it), in whole minutes. */
export function findFirstLength(text: string): { start: number; end: number; durationMin: number } | undefined {
  const match = LENGTH.exec(text);
  if (match === null) return undefined;
  const [whole, hours, half, extraMinutes, minutes] = match;
  const durationMin =
    hours === undefined
      ? Number(minutes)
      : Math.round(Number(hours) * 60) + (half === undefined ? 0 : 30) + (extraMinutes === undefined ? 0 : Number(extraMinutes));
  const start = isWhiteSpace(whole.charCodeAt(0)) ? match.index + 1 : match.index;
  return { start, end: match.index + whole.length, durationMin };
}
