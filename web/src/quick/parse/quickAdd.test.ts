import { afterEach, describe, expect, it } from "vitest";
import { isWhiteSpace, splitTokens } from "./text";
import { effectiveLength, parseQuickAdd, type QuickAddParse } from "./quickAdd";

// Tuesday 10 June 2025, 14:30 in Asia/Tokyo (the unit run's zone, set in vitest.config.ts).
const NOW = new Date("2025-06-10T14:30:00+09:00");
const jst = (local: string) => Date.parse(`${local}+09:00`);

interface Case {
  line: string;
  weekStart?: 0 | 1;
  expected: QuickAddParse;
}

const cases: Case[] = [
  // The worked examples.
  { line: "火曜 15:00 チームMTG 45分 #仕事", expected: { title: "チームMTG", start: jst("2025-06-10T15:00"), durationMin: 45, categoryName: "仕事" } },
  { line: "明日の15時 歯医者 #通院", expected: { title: "歯医者", start: jst("2025-06-11T15:00"), categoryName: "通院" } },
  { line: "15時 電話", expected: { title: "電話", start: jst("2025-06-10T15:00") } },
  { line: "9時 電話", expected: { title: "電話", start: jst("2025-06-11T09:00") } },
  { line: "来週 企画書", expected: { title: "企画書", start: jst("2025-06-15T00:00"), allDay: true } },
  { line: "来週 企画書", weekStart: 1, expected: { title: "企画書", start: jst("2025-06-16T00:00"), allDay: true } },
  { line: "1時間半 ジョギング", expected: { title: "ジョギング", durationMin: 90 } },
  { line: "2h30m review", expected: { title: "review", durationMin: 150 } },
  { line: "3時 30分 x", expected: { title: "x", start: jst("2025-06-11T03:00"), durationMin: 30 } },
  { line: "5/3 締め切り", expected: { title: "締め切り", start: jst("2026-05-03T00:00"), allDay: true } },
  { line: "3日 支払い", expected: { title: "支払い", start: jst("2025-07-03T00:00"), allDay: true } },
  { line: "午後3時半 打ち合わせ", expected: { title: "打ち合わせ", start: jst("2025-06-10T15:30") } },
  { line: "明日 3pm 会議", expected: { title: "3pm 会議", start: jst("2025-06-11T00:00"), allDay: true } },
  { line: "tomorrow at 3pm call mom", expected: { title: "call mom", start: jst("2025-06-11T15:00") } },
  { line: "next friday lunch", expected: { title: "next friday lunch" } },
  { line: "#買い物 牛乳 #急ぎ", expected: { title: "牛乳 #急ぎ", categoryName: "買い物" } },
  { line: "10:30 15:00 x", expected: { title: "15:00 x", start: jst("2025-06-11T10:30") } },
  { line: "今日中 片付け", expected: { title: "今日中 片付け" } },
  { line: "30分", expected: { title: "", durationMin: 30 } },

  // Times that are not times stay whole in the title.
  { line: "25時 x", expected: { title: "25時 x" } },
  { line: "9:5 x", expected: { title: "9:5 x" } },
  { line: "9時75分 x", expected: { title: "9時75分 x" } },
  { line: "１５時 電話", expected: { title: "１５時 電話" } },
  // Lengths: decimals only with hours, nothing may follow the unit, units are case-sensitive.
  { line: "1.5分 x", expected: { title: "1.5分 x" } },
  { line: "1.5h x", expected: { title: "x", durationMin: 90 } },
  { line: "30分で x", expected: { title: "30分で x" } },
  { line: "2H 30M", expected: { title: "2H 30M" } },
  { line: "x 1時間 15分", expected: { title: "x", durationMin: 75 } },
  { line: "x 1 hour", expected: { title: "x", durationMin: 60 } },
  { line: "x 20 mins", expected: { title: "x", durationMin: 20 } },
  { line: "x 0分", expected: { title: "x", durationMin: 0 } },
  { line: "x 10分 20分", expected: { title: "x 20分", durationMin: 10 } },
  { line: "3PM x", expected: { title: "x", start: jst("2025-06-10T15:00") } },
  // "の" goes with the date; a date alone is all-day; a line of only a date or category has no title.
  { line: "明日の", expected: { title: "", start: jst("2025-06-11T00:00"), allDay: true } },
  { line: "#仕事", expected: { title: "", categoryName: "仕事" } },
  { line: "a#b # x", expected: { title: "a#b # x" } },
  // English month names: "may" and "march" alone are words.
  { line: "may i call", expected: { title: "may i call" } },
  { line: "march on", expected: { title: "march on" } },
  { line: "may 5 x", expected: { title: "x", start: jst("2026-05-05T00:00"), allDay: true } },
  { line: "august x", expected: { title: "x", start: jst("2025-08-01T00:00"), allDay: true } },
  { line: "5th june 2027 x", expected: { title: "x", start: jst("2027-06-05T00:00"), allDay: true } },
  { line: "the 20th x", expected: { title: "x", start: jst("2025-06-20T00:00"), allDay: true } },
  { line: "the day after tomorrow at 9am x", expected: { title: "x", start: jst("2025-06-12T09:00") } },
  // "9:15" is also a Japanese time, so the English words around it stay text.
  { line: "tomorrow at 9:15 x", expected: { title: "tomorrow at x", start: jst("2025-06-11T09:15") } },
  { line: "friday, x", expected: { title: "friday, x" } },
  { line: "x 10 pm", expected: { title: "x", start: jst("2025-06-10T22:00") } },
  { line: "12am x", expected: { title: "x", start: jst("2025-06-11T00:00") } },
  { line: "13pm x", expected: { title: "13pm x" } },
  // Months: this month counts even when its first day is past; earlier months are next year's.
  { line: "6月 x", expected: { title: "x", start: jst("2025-06-01T00:00"), allDay: true } },
  { line: "5月 x", expected: { title: "x", start: jst("2026-05-01T00:00"), allDay: true } },
  { line: "来月 x", expected: { title: "x", start: jst("2025-07-01T00:00"), allDay: true } },
  // Days past a month's end run over; a day already past this month is next month's.
  { line: "2/30 x", expected: { title: "x", start: jst("2026-03-02T00:00"), allDay: true } },
  { line: "31日 x", expected: { title: "x", start: jst("2025-07-01T00:00"), allDay: true } },
  { line: "10日 x", expected: { title: "x", start: jst("2025-06-10T00:00"), allDay: true } },
  { line: "2024/2/30 x", expected: { title: "x", start: jst("2024-03-01T00:00"), allDay: true } },
  { line: "2027年3月 x", expected: { title: "x", start: jst("2027-03-01T00:00"), allDay: true } },
  { line: "2025/13/1 x", expected: { title: "2025/13/1 x" } },
  // Weekdays include today; "曜" is required.
  { line: "月曜日 x", expected: { title: "x", start: jst("2025-06-16T00:00"), allDay: true } },
  { line: "火 x", expected: { title: "火 x" } },
  // 午前 and 午後 around 12; 午前13時 is read as written.
  { line: "午後12時 x", expected: { title: "x", start: jst("2025-06-11T12:00") } },
  { line: "午前12時 x", expected: { title: "x", start: jst("2025-06-11T00:00") } },
  { line: "午前13時 x", expected: { title: "x", start: jst("2025-06-11T13:00") } },
  { line: "明後日午後9時5分 x", expected: { title: "x", start: jst("2025-06-12T21:05") } },
  // A time equal to now stays today.
  { line: "14:30 x", expected: { title: "x", start: jst("2025-06-10T14:30") } },
  // A second date or time stays in the title; the Japanese reading keeps English words as text.
  { line: "明日 明後日 x", expected: { title: "明後日 x", start: jst("2025-06-11T00:00"), allDay: true } },
  { line: "15時 明日16時 x", expected: { title: "明日16時 x", start: jst("2025-06-10T15:00") } },
  { line: "明日 tomorrow", expected: { title: "tomorrow", start: jst("2025-06-11T00:00"), allDay: true } },
  // Ideographic and other Unicode spaces separate tokens.
  { line: "明日\u3000歯医者\u00a0#通院", expected: { title: "歯医者", start: jst("2025-06-11T00:00"), allDay: true, categoryName: "通院" } },
  { line: "\u2003 ", expected: { title: "" } },
];

describe("parseQuickAdd", () => {
  it.each(cases)("$line (week start $weekStart)", ({ line, weekStart, expected }) => {
    expect(parseQuickAdd(line, NOW, weekStart === undefined ? {} : { weekStart })).toStrictEqual(expected);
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
