import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { BackendError } from "./protocol";
import { CLIENT_CODES, KNOWN_CODES, refusalText, UNKNOWN_REFUSAL, type RefusalDetails } from "./refusalTexts";

// The server's codes, from the generated function reference (checked against the server itself).
function documentedCodes(): string[] {
  const text = readFileSync(resolve(import.meta.dirname, "../../../docs/functions.md"), "utf8");
  const lines = text.slice(text.indexOf("## Error codes")).split("\n");
  const table = lines.slice(lines.findIndex((line) => line.startsWith("| `code`")));
  const rows = table.slice(0, table.findIndex((line) => !line.startsWith("|")));
  return rows.flatMap((row) => /^\| `([a-z_]+)` \|/.exec(row)?.[1] ?? []).filter((code) => code !== "code");
}

// A sentence of the backend's English: two Latin words in a row. Names such as "Google" may stand alone.
const ENGLISH_SENTENCE = /[A-Za-z]+[ :,.`]+[A-Za-z]+/;
const JAPANESE = /[\u3040-\u30ff\u4e00-\u9fff]/;

// Details of every shape the server sends, so each branch of every code is read.
const DETAIL_SAMPLES: RefusalDetails[] = [
  {},
  { argument: "durationMin", problem: "outOfRange", min: 1, max: 10080 },
  { argument: "scheduledStart", problem: "outOfRange", min: 0, max: 253402300799999 },
  { argument: "title", problem: "tooLong", maxCharacters: 1000 },
  { argument: "move.id", problem: "required" },
  { argument: "colour", problem: "unexpected" },
  { argument: "freq", problem: "notAllowed", values: ["daily", "weekly"] },
  { argument: "to", problem: "inconsistent" },
  { argument: "body", problem: "empty" },
  { record: "task" },
  { record: "somethingNew" },
  { reason: "carriedToInbox" },
  { reason: "somethingNew" },
  { provider: "google" },
  { provider: "apple" },
  { limit: 16, what: "runningActions" },
  { limit: 20, what: "subscriptions" },
  { limit: 5, what: "googleAccounts" },
  { record: "calendarSubscription" },
  { reason: "alreadySubscribed" },
  { provider: "publishedCalendar", reason: "notCalendar" },
  { provider: "calendarFeed" },
  { field: "requestId" },
  { function: "tasks.nothing", kind: "query" },
];

describe("refusal texts", () => {
  it("has Japanese words for every documented code and every shape of its details", () => {
    const codes = documentedCodes();
    expect(codes.length).toBeGreaterThan(10);
    expect(codes).toContain("invalid_argument");
    for (const code of [...codes, ...Object.values(CLIENT_CODES)]) {
      expect(KNOWN_CODES, code).toContain(code);
      for (const details of DETAIL_SAMPLES) {
        const text = refusalText(code, details);
        expect(text, `${code} ${JSON.stringify(details)}`).toMatch(JAPANESE);
        expect(text, `${code} ${JSON.stringify(details)}`).not.toMatch(ENGLISH_SENTENCE);
      }
    }
  });

  it.each<[string, string | undefined, RefusalDetails, string]>([
    ["a length limit names the field and the limit", "invalid_argument", { argument: "title", problem: "tooLong", maxCharacters: 1000 }, "タイトルは1000文字以内で入力してください。"],
    ["a range names both ends", "invalid_argument", { argument: "durationMin", problem: "outOfRange", min: 1, max: 10080 }, "所要時間は1から10080の範囲で指定してください。"],
    ["an instant's range reads as years", "invalid_argument", { argument: "scheduledStart", problem: "outOfRange", min: 0, max: 253402300799999 }, "日時は1970年から9999年の範囲で指定してください。"],
    ["a nested argument is named by its last part", "invalid_argument", { argument: "move.title", problem: "required" }, "タイトルを入力してください。"],
    ["a removed task", "not_found", { record: "task" }, "このタスクは見つかりません。ほかの画面で削除された可能性があります。"],
    ["Google without a client", "not_configured", { provider: "google" }, "このサーバーではGoogleカレンダー連携が設定されていません。"],
    ["a state that forbids the change", "conflict", { reason: "alreadyRepeats" }, "このタスクにはすでに繰り返しが設定されています。"],
    ["a limit on what a user keeps names the number", "limit_reached", { limit: 20, what: "subscriptions" }, "購読できるカレンダーは20件までです。"],
    ["a code this client does not know", "quota_exceeded", {}, UNKNOWN_REFUSAL],
    ["no code at all (an older server)", undefined, {}, UNKNOWN_REFUSAL],
  ])("%s", (_, code, details, text) => expect(refusalText(code, details)).toBe(text));

  it("gives a backend error the words of its code and keeps the server's sentence for the log", () => {
    const error = new BackendError({
      message: "Task not found",
      code: "not_found",
      details: { record: "task" },
      data: "payload",
    });
    expect(error.message).toBe("このタスクは見つかりません。ほかの画面で削除された可能性があります。");
    expect(error.serverMessage).toBe("Task not found");
    expect([error.code, error.details, error.data]).toEqual(["not_found", { record: "task" }, "payload"]);
  });
});
