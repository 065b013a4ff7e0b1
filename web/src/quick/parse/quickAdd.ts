// One line of free text to a task: category, length, date and time, and what is left as the title.
// Pure and cheap enough to run on every keystroke.

import { DEFAULT_DURATION_MIN, type Instant, type Minutes } from "../../domain/records";
import type { WeekStart } from "../../prefs/store";
import { takeCategory } from "./categoryToken";
import { resolveStart } from "./dateSpec";
import { readEnglish } from "./english";
import { readJapanese } from "./japanese";
import { takeLength } from "./length";
import { splitTokens } from "./text";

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
}

export function parseQuickAdd(text: string, now: Date, options: QuickAddOptions = {}): QuickAddParse {
  const category = takeCategory(text);
  const length = takeLength(category.rest);
  const tokens = splitTokens(length.rest);
  // The two readings are never mixed: English is read only when no Japanese word was found.
  let reading = readJapanese(tokens);
  if (reading.removed.size === 0) reading = readEnglish(tokens);
  const resolved = resolveStart(reading.date, reading.time, now, options.weekStart ?? 0);
  const title = tokens.filter((_, index) => !reading.removed.has(index)).join(" ");
  return {
    title,
    ...(resolved !== undefined && { start: resolved.start }),
    ...(length.durationMin !== undefined && { durationMin: length.durationMin }),
    ...(resolved?.allDay === true && { allDay: true as const }),
    ...(category.categoryName !== undefined && { categoryName: category.categoryName }),
  };
}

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
