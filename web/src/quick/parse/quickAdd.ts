// One line of free text to a task: category, length, date and time, and what is left as the title.
// Pure and cheap enough to run on every keystroke.

import { DEFAULT_DURATION_MIN, type Instant, type Minutes } from "../../domain/records";
import type { WeekStart } from "../../prefs/store";
import { findFirstCategory } from "./categoryToken";
import { resolveStart, type DateTimeKind } from "./dateSpec";
import { readEnglish } from "./english";
import { readJapanese } from "./japanese";
import { findFirstLength } from "./length";
import { protectLine, spanTitleText, type DismissedPiece } from "./protect";
import { tokenSpans } from "./text";

export interface QuickAddParse {
  title: string;
  /** The local midnight of the day when `allDay`. */
  start?: Instant;
  durationMin?: Minutes;
  allDay?: true;
  categoryName?: string;
}

export interface QuickAddOptions {
  weekStart?: WeekStart;
  /** Recognitions the user undid: read as words while they stand where they were. */
  dismissed?: readonly DismissedPiece[];
}

export type PieceKind = DateTimeKind | "length" | "category";

/** A recognised part of the line, by its position in the line. */
export interface QuickAddPiece {
  kind: PieceKind;
  start: number;
  end: number;
  text: string;
}

export interface QuickAddReading {
  parse: QuickAddParse;
  /** In line order. */
  pieces: QuickAddPiece[];
}

/** The parse of the line and where each recognised part stands in it. */
export function readQuickAdd(text: string, now: Date, options: QuickAddOptions = {}): QuickAddReading {
  const { masked, spans } = protectLine(text, options.dismissed);
  const pieces: QuickAddPiece[] = [];
  const take = (kind: PieceKind, start: number, end: number) => pieces.push({ kind, start, end, text: text.slice(start, end) });

  let rest = masked;
  const category = findFirstCategory(rest);
  if (category !== undefined) {
    take("category", category.start, category.end);
    rest = blanked(rest, category.start, category.end);
  }
  const length = findFirstLength(rest);
  if (length !== undefined) {
    take("length", length.start, length.end);
    rest = blanked(rest, length.start, length.end);
  }
  const tokens = tokenSpans(rest);
  const words = tokens.map(({ start, end }) => rest.slice(start, end));
  // The two readings are never mixed: English is read only when no Japanese word was found.
  let reading = readJapanese(words);
  if (reading.taken.length === 0) reading = readEnglish(words);
  const takenTokens = new Set<number>();
  for (const { first, count, kind } of reading.taken) {
    take(kind, tokens[first]?.start ?? 0, tokens[first + count - 1]?.end ?? 0);
    for (let index = first; index < first + count; index++) takenTokens.add(index);
  }
  pieces.sort((a, b) => a.start - b.start);

  // What is left, token by token. A quoted span is one token of the masked text, so its white space
  // stays as typed.
  const titleWords: string[] = [];
  const shown = spans.filter((span) => span.kind !== "dismissed");
  let next = 0;
  tokens.forEach((token, index) => {
    if (takenTokens.has(index)) return;
    while (next < shown.length && (shown[next]?.end ?? Infinity) <= token.start) next++;
    let word = "";
    let at = token.start;
    while (next < shown.length && (shown[next]?.start ?? Infinity) < token.end) {
      const span = shown[next++]!;
      word += text.slice(at, span.start) + spanTitleText(text, span);
      at = span.end;
    }
    word += text.slice(at, token.end);
    if (word !== "") titleWords.push(word);
  });

  const resolved = resolveStart(reading.date, reading.time, now, options.weekStart ?? 0);
  const parse: QuickAddParse = {
    title: titleWords.join(" "),
    ...(resolved !== undefined && { start: resolved.start }),
    ...(length !== undefined && { durationMin: length.durationMin }),
    ...(resolved?.allDay === true && { allDay: true as const }),
    ...(category !== undefined && { categoryName: text.slice(category.start + 1, category.end) }),
  };
  return { parse, pieces };
}

export function parseQuickAdd(text: string, now: Date, options: QuickAddOptions = {}): QuickAddParse {
  return readQuickAdd(text, now, options).parse;
}

const blanked = (text: string, start: number, end: number) => text.slice(0, start) + " ".repeat(end - start) + text.slice(end);

export interface EffectiveLength {
  minutes: Minutes;
  /** True when the line named no length and the default stands in. */
  isDefault: boolean;
}

export function effectiveLength(parse: QuickAddParse): EffectiveLength | undefined {
  if (parse.allDay) return undefined;
  if (parse.durationMin !== undefined) return { minutes: parse.durationMin, isDefault: false };
  if (parse.start !== undefined) return { minutes: DEFAULT_DURATION_MIN, isDefault: true };
  return undefined;
}
