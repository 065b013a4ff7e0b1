import { afterEach, describe, expect, it } from "vitest";
import { isWhiteSpace, splitTokens } from "./text";
import type { DismissedPiece } from "./protect";
import { effectiveLength, parseQuickAdd, readQuickAdd, type QuickAddParse, type QuickAddPiece } from "./quickAdd";
import syntaxExamples from "./syntax-examples.json";

// Tuesday 10 June 2025, 14:30 in Asia/Tokyo (the unit run's zone, set in vitest.config.ts).
const NOW = new Date("2025-06-10T14:30:00+09:00");
const jst = (local: string) => Date.parse(`${local}+09:00`);

interface Example {
  line: string;
  weekStart?: 0 | 1;
  title: string;
  /** Local date and time in the examples' zone. */
  start?: string;
  allDay?: true;
  durationMin?: number;
  categoryName?: string;
}

// The table the syntax page is made from: every example on the page is checked here.
const examples = (syntaxExamples.sections as { examples: Example[] }[]).flatMap((section) => section.examples);

const expectedParse = ({ title, start, allDay, durationMin, categoryName }: Example): QuickAddParse => ({
  title,
  ...(start !== undefined && { start: jst(start) }),
  ...(durationMin !== undefined && { durationMin }),
  ...(allDay && { allDay }),
  ...(categoryName !== undefined && { categoryName }),
});

// Lines whose white space or quotes would not read well on the page.
const spacingCases: Array<[string, QuickAddParse]> = [
  ["明日\u3000歯医者\u00a0#通院", { title: "歯医者", start: jst("2025-06-11T00:00"), allDay: true, categoryName: "通院" }],
  ["\u2003 ", { title: "" }],
  ["\"a\tb\u3000c\" 明日", { title: "a\tb\u3000c", start: jst("2025-06-11T00:00"), allDay: true }],
  ["x \"\" y", { title: "x y" }],
  // Quotes pair only with their own closing kind.
  ["\u201c明日\" x", { title: "\u201c明日\" x" }],
];

describe("parseQuickAdd", () => {
  it("reads the examples with the examples' own now and week start", () => {
    expect(syntaxExamples.now).toBe("2025-06-10T14:30");
    expect(jst(syntaxExamples.now)).toBe(NOW.getTime());
    expect(examples.length).toBeGreaterThan(0);
  });

  it.each(examples)("$line (week start $weekStart)", (example) => {
    const options = { weekStart: example.weekStart ?? (syntaxExamples.weekStart as 0 | 1) };
    expect(parseQuickAdd(example.line, NOW, options)).toStrictEqual(expectedParse(example));
  });

  it.each(spacingCases)("%j", (line, expected) => {
    expect(parseQuickAdd(line, NOW)).toStrictEqual(expected);
  });

  it("survives garbage", () => {
    const garbage = ["#", "##", "\u0000\uffff\ud800", "9".repeat(400) + "h", "午後".repeat(50), "/".repeat(120), "the the day"];
    for (const line of garbage) expect(typeof parseQuickAdd(line, NOW).title).toBe("string");
  });

  describe("across a daylight-saving change", () => {
    const zone = process.env.TZ;
    afterEach(() => {
      process.env.TZ = zone;
    });

    it("a passed time moves by exactly one day of milliseconds; a named day keeps its wall-clock time", () => {
      process.env.TZ = "Europe/Berlin";
      // Saturday 29 March 2025, the day before clocks go forward.
      const now = new Date("2025-03-29T14:30:00+01:00");
      expect(parseQuickAdd("9時 x", now).start).toBe(Date.parse("2025-03-29T09:00:00+01:00") + 86_400_000);
      expect(parseQuickAdd("明日 9時 x", now).start).toBe(Date.parse("2025-03-30T09:00:00+02:00"));
    });
  });
});

type PieceRow = [QuickAddPiece["kind"], number, string];
const piecesOf = (line: string, dismissed: DismissedPiece[] = []): PieceRow[] =>
  readQuickAdd(line, NOW, { dismissed }).pieces.map((piece) => {
    expect(line.slice(piece.start, piece.end)).toBe(piece.text);
    return [piece.kind, piece.start, piece.text];
  });

describe("readQuickAdd's pieces", () => {
  it.each<[string, PieceRow[]]>([
    ["火曜 15:00 チームMTG 45分 #仕事", [["date", 0, "火曜"], ["time", 3, "15:00"], ["length", 16, "45分"], ["category", 20, "#仕事"]]],
    ["明日の15時 歯医者", [["dateTime", 0, "明日の15時"]]],
    // English pieces span their words; a length may hold white space.
    ["the day after tomorrow at 9am x", [["date", 0, "the day after tomorrow"], ["time", 23, "at 9am"]]],
    ["x 1時間\u3000 15分 y", [["length", 2, "1時間\u3000 15分"]]],
    // Positions are the line's own, past quotes and leading white space.
    ["  \"明日 9時\" 明日\t#a", [["date", 10, "明日"], ["category", 13, "#a"]]],
    ["\"The 5th Wave\"", []],
  ])("%j", (line, expected) => {
    expect(piecesOf(line)).toStrictEqual(expected);
  });
});

describe("dismissed pieces", () => {
  it.each<[string, DismissedPiece[], QuickAddParse]>([
    // Each kind of piece, dismissed where it stands, reads as words.
    ["明日 会議", [{ start: 0, text: "明日" }], { title: "明日 会議" }],
    ["会議 15時 45分", [{ start: 3, text: "15時" }], { title: "会議 15時", durationMin: 45 }],
    ["明日の15時 歯医者", [{ start: 0, text: "明日の15時" }], { title: "明日の15時 歯医者" }],
    ["1時間 30分 走る", [{ start: 0, text: "1時間 30分" }], { title: "1時間 30分 走る" }],
    ["tomorrow at 3pm call", [{ start: 9, text: "at 3pm" }], { title: "at 3pm call", start: jst("2025-06-11T00:00"), allDay: true }],
    // The rest of the line is read as if the piece were words: the next one of its kind is taken.
    ["#買い物 牛乳 #急ぎ", [{ start: 0, text: "#買い物" }], { title: "#買い物 牛乳", categoryName: "急ぎ" }],
    ["明日 明後日 x", [{ start: 0, text: "明日" }], { title: "明日 x", start: jst("2025-06-12T00:00"), allDay: true }],
    ["10分 20分", [{ start: 0, text: "10分" }], { title: "10分", durationMin: 20 }],
    // Dismissing one English word leaves the others to the English reading.
    ["tomorrow 3pm", [{ start: 0, text: "tomorrow" }], { title: "tomorrow", start: jst("2025-06-10T15:00") }],
    // A piece that no longer stands where it was, whole, is read afresh.
    ["明日 会議", [{ start: 0, text: "明後日" }], { title: "会議", start: jst("2025-06-11T00:00"), allDay: true }],
    ["x 明日 会議", [{ start: 0, text: "明日" }], { title: "x 会議", start: jst("2025-06-11T00:00"), allDay: true }],
    ["明日の 会議", [{ start: 0, text: "明日" }], { title: "会議", start: jst("2025-06-11T00:00"), allDay: true }],
    ["明日 会議", [{ start: 0.5, text: "明日" }, { start: -1, text: "x明日" }, { start: 9, text: "" }], { title: "会議", start: jst("2025-06-11T00:00"), allDay: true }],
    // Inside a quote a dismissed piece changes nothing; two overlapping ones count once.
    ["\"明日 x\" 15時", [{ start: 1, text: "明日" }], { title: "明日 x", start: jst("2025-06-10T15:00") }],
    ["明日 会議", [{ start: 0, text: "明日" }, { start: 0, text: "明日 会議" }], { title: "明日 会議" }],
  ])("%j without %j", (line, dismissed, expected) => {
    expect(parseQuickAdd(line, NOW, { dismissed })).toStrictEqual(expected);
  });
});

describe("effectiveLength", () => {
  it.each<[QuickAddParse, ReturnType<typeof effectiveLength>]>([
    [{ title: "x", start: 0, allDay: true, durationMin: 30 }, undefined],
    [{ title: "x", start: 0, durationMin: 30 }, { minutes: 30, isDefault: false }],
    [{ title: "x", durationMin: 0 }, { minutes: 0, isDefault: false }],
    [{ title: "x", start: 0 }, { minutes: 15, isDefault: true }],
    [{ title: "x" }, undefined],
  ])("%o", (parse, expected) => {
    expect(effectiveLength(parse)).toStrictEqual(expected);
  });
});

describe("white space", () => {
  it("is exactly the Unicode White_Space set", () => {
    const pattern = /\p{White_Space}/u;
    const differing: string[] = [];
    for (let code = 0; code <= 0xffff; code++) {
      if (isWhiteSpace(code) !== pattern.test(String.fromCharCode(code))) differing.push(code.toString(16));
    }
    expect(differing).toStrictEqual([]);
  });

  it("does not split at U+FEFF, which JavaScript's \\s would", () => {
    expect(splitTokens("a\ufeffb\u0085c")).toStrictEqual(["a\ufeffb", "c"]);
  });
});
