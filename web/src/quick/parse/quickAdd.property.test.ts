import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { PROPERTY_TIMEOUT_MS, propertyChecker } from "../../testing/properties";
import { parseQuickAdd, readQuickAdd, type QuickAddPiece } from "./quickAdd";
import { splitTokens } from "./text";

// Tuesday 10 June 2025, 14:30 in Asia/Tokyo (the unit run's zone), the examples' "now".
const NOW = new Date("2025-06-10T14:30:00+09:00");

// Lines built from the syntax's own pieces, right and slightly wrong, so that most stages find
// something to take and the edges of each pattern are crossed.
const number = fc.oneof(
  fc.integer({ min: 0, max: 99 }),
  fc.constantFrom(0, 1, 9, 12, 13, 23, 24, 25, 29, 30, 31, 32, 59, 60, 75, 100, 2025),
).map(String);
const twoDigits = fc.integer({ min: 0, max: 99 }).map((n) => String(n).padStart(2, "0"));
const year = fc.integer({ min: 0, max: 9999 }).map((n) => String(n).padStart(4, "0"));
const space = fc.constantFrom("", " ", "\u3000");
const glue = (parts: readonly string[]) => parts.join("");

const japaneseDate = fc.oneof(
  fc.constantFrom("明後日", "あさって", "明日", "あした", "あす", "今日", "本日", "きょう", "来週", "来月", "火", "曜"),
  fc.tuple(fc.constantFrom(..."日月火水木金土"), fc.constantFrom("曜", "曜日")).map(([day, suffix]) => day + suffix),
  fc.tuple(year, number, number).map(([y, m, d]) => `${y}/${m}/${d}`),
  fc.tuple(year, number, number).map(([y, m, d]) => `${y}年${m}月${d}日`),
  fc.tuple(year, number).map(([y, m]) => `${y}/${m}`),
  fc.tuple(year, number).map(([y, m]) => `${y}年${m}月`),
  fc.tuple(number, number).map(([m, d]) => `${m}/${d}`),
  fc.tuple(number, number).map(([m, d]) => `${m}月${d}日`),
  number.map((m) => `${m}月`),
  number.map((d) => `${d}日`),
);
const meridiem = fc.constantFrom("", "午前", "午後");
const japaneseTime = fc.oneof(
  fc.tuple(meridiem, number, fc.oneof(number, twoDigits)).map(([m, hour, minute]) => `${m}${hour}時${minute}分`),
  fc.tuple(meridiem, number).map(([m, hour]) => `${m}${hour}時半`),
  fc.tuple(meridiem, number, fc.oneof(number, twoDigits)).map(([m, hour, minute]) => `${m}${hour}:${minute}`),
  fc.tuple(meridiem, number).map(([m, hour]) => `${m}${hour}時`),
);
const japaneseToken = fc.oneof(
  japaneseDate,
  japaneseTime,
  fc.tuple(japaneseDate, fc.constantFrom("", "の"), japaneseTime).map(glue),
  japaneseDate.map((date) => `${date}の`),
);

const hourUnit = fc.constantFrom("時間", "hours", "hour", "hrs", "hr", "h", "H", "Hours");
const minuteUnit = fc.constantFrom("分", "minutes", "minute", "mins", "min", "m", "M", "分間");
const hours = fc.tuple(number, fc.option(fc.integer({ min: 0, max: 99 }))).map(([whole, part]) => (part === null ? whole : `${whole}.${part}`));
const length = fc.oneof(
  fc
    .tuple(hours, space, hourUnit, fc.oneof(fc.constant(""), fc.constant("半"), fc.tuple(space, number, space, minuteUnit).map(glue)))
    .map(glue),
  fc.tuple(number, space, minuteUnit).map(glue),
);

const englishWord = fc.constantFrom(
  "today", "tomorrow", "the", "day", "after", "next", "week", "month", "last", "this", "at", "am", "pm",
  "sunday", "mon", "tues", "wed", "thurs", "friday", "sat", "friday,",
  "january", "feb", "march", "mar", "may", "june", "sept", "dec", "st", "th",
);
const englishToken = fc.oneof(
  fc.tuple(englishWord, fc.constantFrom("lower", "upper", "title")).map(([word, style]) =>
    style === "upper" ? word.toUpperCase() : style === "title" ? word.charAt(0).toUpperCase() + word.slice(1) : word,
  ),
  fc
    .tuple(number, fc.option(twoDigits), fc.constantFrom("am", "pm", "AM", "Pm"))
    .map(([hour, minute, meridiem]) => `${hour}${minute === null ? "" : `:${minute}`}${meridiem}`),
  fc.tuple(number, fc.constantFrom("", "st", "nd", "rd", "th")).map(([day, suffix]) => day + suffix),
  fc.tuple(number, number, year).map(([m, d, y]) => `${m}/${d}/${y}`),
  year,
);

const name = fc.oneof(fc.constantFrom("仕事", "通院", "急ぎ", "a", "Work", "#", "明日", "30分"), fc.string({ minLength: 1, maxLength: 4 }));
const categoryToken = fc.oneof(
  name.map((text) => `#${text}`),
  fc.constantFrom("#", "##", "a#b", "#\u3000", "\uff03仕事"),
);

const freeWord = fc.oneof(
  fc.constantFrom("会議", "チームMTG", "review", "call", "mom", "x", "牛乳", "今日中", "30分で", "1.5分", "9時75分", "25時", "9:5"),
  // Quotes and brackets that open, close or stand alone, and the escaped "#".
  fc.constantFrom('"', '"x', 'x"', "\u201c", "\u201d", "「", "」", "『x", "x』", "\\#", "a\\#b", "\\"),
  fc.string({ minLength: 1, maxLength: 6 }),
  fc.string({ unit: "binary", minLength: 1, maxLength: 4 }),
);

// ASCII letters, digits and signs to their full-width forms: ordinary text to the parser.
const fullWidth = (token: string) => token.replace(/[!-~]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 0xfee0));

const syntaxToken = fc.oneof(japaneseToken, length, englishToken, categoryToken, freeWord, freeWord);
const token = fc.oneof(
  { weight: 5, arbitrary: syntaxToken },
  { weight: 1, arbitrary: syntaxToken.map(fullWidth) },
);
// "" glues two pieces into one token; U+FEFF and U+200B look like spaces but are not white space.
const separator = fc.constantFrom("", " ", " ", "  ", "\t", "\n", "\u3000", "\u00a0", "\u2003", "\u0085", "\u2028", "\ufeff", "\u200b");
const grammarLine = fc
  .tuple(fc.array(fc.tuple(separator, token), { maxLength: 10 }), separator)
  .map(([pieces, last]) => pieces.map(([gap, piece]) => gap + piece).join("") + last);

const codeUnit = fc.integer({ min: 0, max: 0xffff }).map((code) => String.fromCharCode(code));
const anyLine = fc.oneof(
  grammarLine,
  fc.string({ unit: "binary", maxLength: 40 }),
  // Lone surrogates and every other code unit.
  fc.string({ unit: codeUnit, maxLength: 40 }),
);
const weekStart = fc.constantFrom(0 as const, 1 as const);

/** Whether `part` can be matched, element by element in order, to elements of `whole`. */
function isSubsequence(part: readonly string[], whole: readonly string[]): boolean {
  let at = 0;
  for (const element of part) {
    while (at < whole.length && whole[at] !== element) at++;
    if (at === whole.length) return false;
    at++;
  }
  return true;
}

/** The names of a line's category tokens: "#" after the line start or white space, then a name. */
function categoryNames(line: string): string[] {
  return splitTokens(line)
    .filter((piece) => piece.startsWith("#") && piece.length > 1)
    .map((piece) => piece.slice(1));
}

// The characters that protect text from the readers; a line without them is read plainly.
const PROTECTING = /["\u201c\u201d「」『』\\]/g;
const plain = (line: string) => line.replace(PROTECTING, "");
const plainLine = anyLine.map(plain);

const dismissedPieces = fc.array(
  fc.record({ start: fc.integer({ min: -2, max: 44 }), text: fc.oneof(japaneseToken, length, englishToken, categoryToken, fc.string({ maxLength: 3 })) }),
  { maxLength: 3 },
);

/** The line with each piece replaced by white space, runs collapsed. */
const withoutPieces = (line: string, pieces: readonly QuickAddPiece[]) =>
  splitTokens(pieces.reduce((rest, piece) => rest.slice(0, piece.start) + " ".repeat(piece.end - piece.start) + rest.slice(piece.end), line)).join(" ");

const check = propertyChecker("quick-add parser", "random lines");

describe("parseQuickAdd on arbitrary lines", () => {
  it("never throws and gives a well-formed result", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    check(fc.tuple(anyLine, weekStart, dismissedPieces), ([line, start, dismissed]) => {
      const { parse, pieces } = readQuickAdd(line, NOW, { weekStart: start, dismissed });
      if (parse.start !== undefined) expect(Number.isInteger(parse.start)).toBe(true);
      if (parse.allDay) expect(new Date(parse.start ?? Number.NaN).setHours(0, 0, 0, 0)).toBe(parse.start);
      if (parse.durationMin !== undefined) expect(parse.durationMin).toBeGreaterThanOrEqual(0);
      if (parse.categoryName !== undefined) expect(splitTokens(parse.categoryName)).toEqual([parse.categoryName]);
      // Pieces are the line's own text, in order, and one for each field read. A cut-out piece leaves
      // white space that a piece read later ("2 時間", "sept 25") may span, so a piece may lie wholly
      // inside another; two never partly overlap.
      let reached = 0;
      for (const piece of pieces) {
        expect(line.slice(piece.start, piece.end)).toBe(piece.text);
        if (piece.start < reached) expect(piece.end).toBeLessThanOrEqual(reached);
        reached = Math.max(reached, piece.end);
      }
      const kinds = pieces.map((piece) => piece.kind);
      expect(kinds.includes("category")).toBe(parse.categoryName !== undefined);
      expect(kinds.includes("length")).toBe(parse.durationMin !== undefined);
      expect(kinds.some((kind) => kind === "date" || kind === "time" || kind === "dateTime")).toBe(parse.start !== undefined);
    });
  });

  it("without quotes, cuts exactly its pieces out of the line for the title", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    check(fc.tuple(plainLine, weekStart), ([line, start]) => {
      const { parse, pieces } = readQuickAdd(line, NOW, { weekStart: start });
      expect(parse.title).toBe(withoutPieces(line, pieces));
      const category = pieces.find((piece) => piece.kind === "category");
      if (category !== undefined) expect(category.text).toBe(`#${parse.categoryName}`);
    });
  });

  // Every stage cuts out whole tokens and the title joins what is left with single spaces, so "gains
  // nothing" is read at the token level: the title's tokens are tokens of the line, in the line's
  // order. Its characters are then the line's, in order, except that one plain space stands for each
  // run of white space (a tab, U+3000, a line break...) between two kept tokens.
  it("keeps only tokens of the line, in their order", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    check(fc.tuple(plainLine, weekStart), ([line, start]) => {
      const { title } = parseQuickAdd(line, NOW, { weekStart: start });
      expect(isSubsequence(splitTokens(title), splitTokens(line))).toBe(true);
    });
  });

  // Only the first category token is taken; a second one stays in the title, so the title reads
  // again as a category exactly when the line held a second one, and then as that one.
  it("parsed again, finds a category only in the line's second category token", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    check(fc.tuple(plainLine, weekStart), ([line, start]) => {
      const { title } = parseQuickAdd(line, NOW, { weekStart: start });
      expect(parseQuickAdd(title, NOW, { weekStart: start }).categoryName).toBe(categoryNames(line)[1]);
    });
  });

  // A quoted or bracketed span reads as one plain word would: everything else is read the same, and
  // the title holds the span's text as typed where that word stood.
  it("never reads anything inside quotes or brackets", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    const enclosure = fc.constantFrom(['"', '"', false], ["\u201c", "\u201d", false], ["「", "」", true], ["『", "』", true]);
    check(fc.tuple(plainLine, plainLine, plainLine, enclosure, weekStart), ([before, inner, after, [open, close, kept], start]) => {
      const STAND_IN = "\\"; // never in a plain line, and read as nothing
      const quoted = parseQuickAdd(`${before} ${open}${inner}${close} ${after}`, NOW, { weekStart: start });
      const reference = parseQuickAdd(`${before} ${STAND_IN} ${after}`, NOW, { weekStart: start });
      const spanText = kept ? `${open}${inner}${close}` : inner;
      const title = reference.title
        .split(" ")
        .map((word) => (word === STAND_IN ? spanText : word))
        .filter((word) => word !== "")
        .join(" ");
      expect(quoted).toStrictEqual({ ...reference, title });
    });
  });

  // Dismissing what was read, round after round, ends with nothing read and the whole line as words.
  it("dismissed round after round, reads the line as words", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    check(fc.tuple(plainLine, weekStart), ([line, start]) => {
      const dismissed: QuickAddPiece[] = [];
      for (let round = 0; round <= splitTokens(line).length; round++) {
        const { pieces } = readQuickAdd(line, NOW, { weekStart: start, dismissed });
        if (pieces.length === 0) break;
        for (const piece of pieces) expect(dismissed.some((old) => old.start < piece.end && piece.start < old.end)).toBe(false);
        dismissed.push(...pieces);
      }
      expect(readQuickAdd(line, NOW, { weekStart: start, dismissed })).toStrictEqual({ parse: { title: splitTokens(line).join(" ") }, pieces: [] });
    });
  });
});
