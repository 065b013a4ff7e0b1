import { describe, expect, it } from "vitest";
import { phrasesOf } from "./phrases";

describe("Japanese phrases", () => {
  it.each([
    ["人は「いつやるか」まで決めないと、動けません。", "動けません。"],
    ["決めるところまでを毎日の習慣にします。", "習慣にします。"],
    ["インボックスのタスクはありません", "ありません"],
  ])("keeps a phrase of %s whole and gives the text back", (text, whole) => {
    const phrases = phrasesOf(text);
    expect(phrases.join("")).toBe(text);
    expect(phrases.length).toBeGreaterThan(1);
    expect(phrases.some((phrase) => phrase.endsWith(whole))).toBe(true);
  });

  it("answers nothing for no text and Latin text as one piece", () => {
    expect(phrasesOf("")).toEqual([]);
    expect(phrasesOf("Moradune").join("")).toBe("Moradune");
  });
});
