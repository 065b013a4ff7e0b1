import { describe, expect, it } from "vitest";
import { BackendError } from "../../backend/protocol";
import {
  FEEDBACK_SEND_FAILED,
  feedbackArgs,
  feedbackBodyError,
  osFromUserAgent,
  remainingCharacters,
  sendFailureText,
  visibleBodyError,
} from "./feedbackRules";

describe("feedback", () => {
  const tooLong = "本文は2000文字以内で入力してください";
  it.each([
    ["a".repeat(2000), 0, null, null],
    ["a".repeat(2001), -1, tooLong, tooLong],
    ["   \n\t ", 1994, "本文を入力してください", null],
    ["", 2000, "本文を入力してください", null],
    // The text field counts UTF-16 units: an emoji counts two.
    ["😀".repeat(1001), -2, tooLong, tooLong],
  ])("a body of %#: remaining %i, refusal %j, shown %j", (body, remaining, refusal, shown) => {
    expect(remainingCharacters(body)).toBe(remaining);
    expect(feedbackBodyError(body)).toBe(refusal);
    expect(visibleBodyError(body)).toBe(shown);
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "macOS"],
    ["something mac os x", "macOS"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", undefined],
    ["", undefined],
  ])("%j runs on %j", (agent, os) => expect(osFromUserAgent(agent)).toBe(os));

  it("sends the body as typed, the contact choice and the program's facts; no os when unknown", () => {
    const base = { kind: "bug" as const, body: "  落ちました \n", includeContact: false, appVersion: "0.13.1" };
    expect(feedbackArgs({ ...base, userAgent: "Macintosh" })).toEqual({
      kind: "bug",
      body: "  落ちました \n",
      includeContact: false,
      platform: "desktop",
      appVersion: "0.13.1",
      appVariant: "production",
      os: "macOS",
    });
    expect(feedbackArgs({ ...base, userAgent: "X11; Linux" })).not.toHaveProperty("os");
  });

  it.each([
    [
      new BackendError({
        message: "Invalid argument `body`: must be at most 2000 characters",
        code: "invalid_argument",
        details: { argument: "body", problem: "tooLong", maxCharacters: 2000 },
        data: "本文は2000文字以内で入力してください",
      }),
      "本文は2000文字以内で入力してください。",
    ],
    [new BackendError({ message: "Internal server error", code: "internal" }), FEEDBACK_SEND_FAILED],
    [new BackendError({ message: "x", data: "" }), FEEDBACK_SEND_FAILED],
    [new Error("Connection lost before the server answered"), FEEDBACK_SEND_FAILED],
    ["text", FEEDBACK_SEND_FAILED],
  ])("a failure %# shows its text", (reason, text) => expect(sendFailureText(reason)).toBe(text));
});
