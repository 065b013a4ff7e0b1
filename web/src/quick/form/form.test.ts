import { describe, expect, it } from "vitest";
import { BackendError } from "../../backend/protocol";
import type { Category } from "../../domain/records";
import type { QuickAddParse, QuickAddPiece } from "../parse";
import { carriedOver, freshPiece, markSegments } from "./marks";
import { isComposing, keyAction, movedHighlight, type KeyFacts } from "./keyboard";
import { doneSteps, NORMAL_TIMINGS, REDUCED_TIMINGS } from "./progress";
import { CALL_UNANSWERED, UnansweredMutationError } from "../../backend/client";
import { parseQuickAdd } from "../parse";
import { AUTH_WAIT_MS, canCreate, createArgs, createRefusal, SIGN_IN_UNCONFIRMED, submitQuickAdd, type SubmitDependencies } from "./submitPipeline";
import { listHeight, scrollToShow, suggestionsAt } from "./suggestions";

const key = (facts: Partial<KeyFacts> & { key: string }): KeyFacts => ({ ctrlKey: false, ...facts });

describe("keys", () => {
  it.each<[string, KeyFacts, boolean, ReturnType<typeof keyAction>]>([
    ["ArrowDown moves down in the list", key({ key: "ArrowDown" }), true, "next"],
    ["Control-N moves down", key({ key: "n", ctrlKey: true }), true, "next"],
    ["ArrowUp moves up", key({ key: "ArrowUp" }), true, "previous"],
    ["Control-P moves up", key({ key: "p", ctrlKey: true }), true, "previous"],
    ["Enter takes the row", key({ key: "Enter" }), true, "take"],
    ["Tab takes the row", key({ key: "Tab" }), true, "take"],
    ["Escape closes the list", key({ key: "Escape" }), true, "close-list"],
    ["a letter in the list is typed", key({ key: "n" }), true, null],
    ["Enter without the list submits", key({ key: "Enter" }), false, "submit"],
    ["Escape without the list is the host's", key({ key: "Escape" }), false, null],
    ["arrows without the list are the field's", key({ key: "ArrowDown" }), false, null],
    ["Enter confirming a conversion", key({ key: "Enter", isComposing: true }), false, null],
    ["Enter with key code 229", key({ key: "Enter", keyCode: 229 }), false, null],
    ["Enter whose native event composes", key({ key: "Enter", nativeEvent: { isComposing: true } }), true, null],
    ["ArrowDown with native key code 229", key({ key: "ArrowDown", nativeEvent: { keyCode: 229 } }), true, null],
    ["Tab during composition", key({ key: "Tab", isComposing: true }), true, null],
  ])("%s", (_, facts, listOpen, expected) => {
    expect(keyAction(facts, listOpen)).toBe(expected);
  });

  it("counts composition from the event or the native event", () => {
    expect(isComposing(key({ key: "a" }))).toBe(false);
    expect(isComposing(key({ key: "Process", keyCode: 229 }))).toBe(true);
  });

  it("wraps the highlight at both ends", () => {
    expect(movedHighlight(2, 3, "next")).toBe(0);
    expect(movedHighlight(0, 3, "previous")).toBe(2);
    expect(movedHighlight(0, 0, "next")).toBe(0);
  });
});

const category = (name: string, color = "#3b82f6"): Category => ({ _id: name, name, color, createdAt: 0 });

describe("category suggestions", () => {
  const categories = [category("仕事"), category("私事"), category("趣味")];

  it("lists the matches in order and then the new name", () => {
    const state = suggestionsAt("資料 #仕", 5, [category("仕事"), category("私事")]);
    expect(state?.suggestions.map((s) => `${s.kind}:${s.name}`)).toEqual(["category:仕事", "new:仕"]);
  });

  it("offers no new name for an existing one, only the new name for an unknown one", () => {
    expect(suggestionsAt("#仕事", 3, categories)?.suggestions.map((s) => s.kind)).toEqual(["category"]);
    expect(suggestionsAt("#しごと", 4, categories)?.suggestions).toEqual([{ kind: "new", name: "しごと" }]);
  });

  it("offers every category for a bare # and nothing away from a token", () => {
    expect(suggestionsAt("#", 1, categories)?.suggestions).toHaveLength(3);
    expect(suggestionsAt("資料 #仕", 2, categories)).toBeUndefined();
  });

  it("limits the height to six rows and to the window", () => {
    // 28 px rows, plenty of room
    expect(listHeight(28, 10, 1000, 100)).toBe(6 * 28 + 16);
    expect(listHeight(28, 2, 1000, 100)).toBe(2 * 28 + 16);
    // room for floor((240 - 100 - 24) / 28) = 4 rows
    expect(listHeight(28, 10, 240, 100)).toBe(4 * 28 + 16);
    // never less than one row, fractional rows rounded up
    expect(listHeight(27.5, 10, 120, 110)).toBe(28 + 16);
    expect(listHeight(undefined, 10, 240, 100)).toBeUndefined();
  });

  it("scrolls the highlighted row into view with the 8 px margin", () => {
    expect(scrollToShow(8, 36, 0, 100)).toBeUndefined();
    expect(scrollToShow(100, 128, 0, 100)).toBe(36);
    expect(scrollToShow(40, 68, 50, 100)).toBe(32);
    expect(scrollToShow(4, 32, 10, 100)).toBe(0);
  });
});

describe("success animation", () => {
  it("spins at least minSpin before closing, then fills, checks and lingers", () => {
    expect(doneSteps(NORMAL_TIMINGS, 100)).toEqual([
      { at: 260, phase: "close" },
      { at: 420, phase: "fill" },
      { at: 640, phase: "check" },
      { at: 1040, done: true },
    ]);
    expect(doneSteps(NORMAL_TIMINGS, 2000)[0]).toEqual({ at: 0, phase: "close" });
  });

  it("keeps only the linger under reduced motion", () => {
    expect(doneSteps(REDUCED_TIMINGS, 0).map((step) => step.at)).toEqual([0, 0, 0, 500]);
  });
});

/** A clock that only moves when the pipeline sleeps, with the authentication switching at given times. */
function fakeBackend(options: { authenticatedAt?: number; afterRepair?: number; create?: (args: unknown) => Promise<unknown> }) {
  let now = 0;
  let repairedAt: number | undefined;
  const calls: string[] = [];
  const created: unknown[] = [];
  const deps: SubmitDependencies = {
    isAuthenticated: () =>
      (options.authenticatedAt !== undefined && now >= options.authenticatedAt) ||
      (repairedAt !== undefined && options.afterRepair !== undefined && now >= repairedAt + options.afterRepair),
    refreshSession: () => calls.push(`refresh@${now}`),
    forceNewToken: () => {
      calls.push(`token@${now}`);
      repairedAt = now;
    },
    create: (args) => {
      calls.push(`create@${now}`);
      created.push(args);
      return options.create ? options.create(args) : Promise.resolve("t1");
    },
    sleep: async (ms) => {
      now += ms;
    },
  };
  return { deps, calls, created, now: () => now };
}

const parse: QuickAddParse = { title: "資料作成", start: 1_749_600_000_000, durationMin: 45, categoryName: "仕事" };

describe("submit pipeline", () => {
  it("creates at once when authenticated", async () => {
    const backend = fakeBackend({ authenticatedAt: 0 });
    expect(await submitQuickAdd(parse, backend.deps)).toEqual({ ok: true });
    expect(backend.calls).toEqual(["create@0"]);
    expect(backend.created).toEqual([{ title: "資料作成", scheduledStart: 1_749_600_000_000, durationMin: 45, categoryName: "仕事" }]);
  });

  it("waits for a sign-in that arrives within the first wait", async () => {
    const backend = fakeBackend({ authenticatedAt: 1250 });
    expect(await submitQuickAdd(parse, backend.deps)).toEqual({ ok: true });
    expect(backend.calls).toEqual(["create@1300"]);
  });

  it("repairs the session after 5 s and succeeds within the second wait", async () => {
    const backend = fakeBackend({ afterRepair: 2000 });
    expect(await submitQuickAdd(parse, backend.deps)).toEqual({ ok: true });
    expect(backend.calls).toEqual([`refresh@${AUTH_WAIT_MS}`, `token@${AUTH_WAIT_MS}`, `create@${AUTH_WAIT_MS + 2000}`]);
  });

  it("gives up after both waits without calling the backend", async () => {
    const backend = fakeBackend({});
    expect(await submitQuickAdd(parse, backend.deps)).toEqual({ ok: false, message: SIGN_IN_UNCONFIRMED });
    expect(backend.calls).toEqual(["refresh@5000", "token@5000"]);
    expect(backend.now()).toBe(2 * AUTH_WAIT_MS);
  });

  it.each<[string, unknown, string]>([
    ["a refusal for lack of authentication", new Error("Not authenticated"), SIGN_IN_UNCONFIRMED],
    ["a refused token", new Error("Not authenticated: the token was refused"), SIGN_IN_UNCONFIRMED],
    ["a refusal coded for lack of authentication", new BackendError({ message: "Not authenticated", code: "not_authenticated" }), SIGN_IN_UNCONFIRMED],
    [
      "a refused argument, in Japanese by its code",
      new BackendError({
        message: "Invalid argument `durationMin`: must be from 1 to 10080",
        code: "invalid_argument",
        details: { argument: "durationMin", problem: "outOfRange", min: 1, max: 10080 },
      }),
      "所要時間は1から10080の範囲で指定してください。",
    ],
    ["any other failure, unchanged", new Error("durationMin must be between 1 and 10080"), "durationMin must be between 1 and 10080"],
    ["a failure that is no Error", "socket closed", "socket closed"],
  ])("maps %s", async (_, failure, message) => {
    const backend = fakeBackend({ authenticatedAt: 0, create: () => Promise.reject(failure) });
    expect(await submitQuickAdd(parse, backend.deps)).toEqual({ ok: false, message });
  });

  it("hands on a create that went out unanswered, for its late answer", async () => {
    const late = Promise.resolve("t1");
    const backend = fakeBackend({ authenticatedAt: 0, create: () => Promise.reject(new UnansweredMutationError(late)) });
    expect(await submitQuickAdd(parse, backend.deps)).toEqual({ ok: false, message: CALL_UNANSWERED, queued: late });
  });

  it.each<[string, QuickAddParse, object]>([
    ["an all-day line sends no length", { title: "休み", start: 1, allDay: true, durationMin: 30 }, { title: "休み", scheduledStart: 1, allDay: true }],
    ["a timed line without length sends none", { title: "会議", start: 1 }, { title: "会議", scheduledStart: 1 }],
    ["a length without a start is kept", { title: "読書", durationMin: 30 }, { title: "読書", durationMin: 30 }],
    ["a bare title", { title: "牛乳" }, { title: "牛乳" }],
  ])("%s", (_, line, expected) => {
    expect(createArgs(line)).toEqual(expected);
  });
});

describe("what Enter may send", () => {
  const now = new Date(2026, 5, 12, 10);
  it.each<[string, string, string | null, boolean]>([
    ["no length", "0分 x", "長さは1分から7日（10080分）までです", false],
    ["over a week", "200時間 x", "長さは1分から7日（10080分）までです", false],
    ["one minute", "1分 x", null, true],
    ["exactly a week", "x 10080分", null, true],
    ["an all-day line drops its length", "明日 0分 x", null, true],
    ["a title over the limit", `${"あ".repeat(1001)}`, "タイトルは1000文字までです", false],
    ["a title at the limit, counted in characters", `${"\u{1F600}".repeat(1000)}`, null, true],
    ["a category name over the limit", `x #${"c".repeat(101)}`, "カテゴリ名は100文字までです", false],
    ["a title of zero-width characters only", "\u200b\u2060 15:00", null, false],
  ])("%s", (_, line, refusal, creatable) => {
    const parse = parseQuickAdd(line, now);
    expect(createRefusal(createArgs(parse))).toBe(refusal);
    expect(canCreate(parse)).toBe(creatable);
  });
});

describe("marks", () => {
  const piece = (kind: QuickAddPiece["kind"], start: number, text: string): QuickAddPiece => ({ kind, start, end: start + text.length, text });

  it.each<[string, string, string, Array<[number, string]>]>([
    ["typed before it, a piece moves", "明日 会議", "x 明日 会議", [[2, "明日"]]],
    ["typed after it, it stays", "明日 会議", "明日 会議です", [[0, "明日"]]],
    ["typed right after it, it stays (the parser decides whether it still stands)", "明日 x", "明日の x", [[0, "明日"]]],
    ["typed inside it, it goes", "明後日 x", "明X後日 x", []],
    ["deleted with the text around it, it goes", "a 明日 b", "a b", []],
    ["replaced by the same text elsewhere, the one touched goes", "明日 明日", "明日", [[0, "明日"]]],
  ])("%s", (_, before, after, expected) => {
    const carried = carriedOver([{ start: before.indexOf("明"), text: before.includes("明後日") ? "明後日" : "明日" }], before, after);
    expect(carried.map(({ start, text }) => [start, text])).toStrictEqual(expected);
  });

  it("carries a piece's end along with its start", () => {
    expect(carriedOver([piece("time", 3, "15時")], "会議 15時", "大会議 15時")).toStrictEqual([piece("time", 4, "15時")]);
  });

  it("cuts the text at the pieces' edges and draws an enclosed or stale piece as part of the text", () => {
    const text = "0 #a 時間 x 明日";
    const pieces = [piece("length", 0, "0 #a 時間"), piece("category", 2, "#a"), piece("date", 10, "明日"), piece("time", 20, "9時")];
    expect(markSegments(text, pieces)).toStrictEqual([
      { text: "0 #a 時間", piece: pieces[0] },
      { text: " x " },
      { text: "明日", piece: pieces[2] },
    ]);
    expect(markSegments("abc", [])).toStrictEqual([{ text: "abc" }]);
  });

  it("finds the piece that the last edit made readable at the caret", () => {
    const before = [piece("date", 0, "明日")];
    const after = [piece("date", 0, "明日"), piece("time", 3, "15時")];
    expect(freshPiece(before, after, 6)).toStrictEqual(after[1]);
    expect(freshPiece(before, after, 2)).toBeUndefined();
    expect(freshPiece(after, after, 6)).toBeUndefined();
    // A piece that grew ("15時" to "15時30分") is a new one.
    expect(freshPiece(after, [before[0]!, piece("time", 3, "15時30分")], 9)?.text).toBe("15時30分");
  });
});
