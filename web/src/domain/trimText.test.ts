import { describe, expect, it } from "vitest";
import { isBlank, trimText } from "./trimText";

const ZERO_WIDTH = [0x200b, 0x200c, 0x200d, 0x2060, 0xfeff];

describe("trimText", () => {
  it("removes exactly Unicode White_Space and the zero-width characters at each end", () => {
    const whiteSpace = /^\p{White_Space}$/u;
    const differing: string[] = [];
    for (let code = 0; code <= 0xffff; code++) {
      if (code >= 0xd800 && code <= 0xdfff) continue;
      const character = String.fromCharCode(code);
      const removed = whiteSpace.test(character) || ZERO_WIDTH.includes(code);
      if ((trimText(`${character}x${character}`) === "x") !== removed) differing.push(code.toString(16));
    }
    expect(differing).toEqual([]);
  });

  it.each([
    ["\u3000会議\u00a0", "会議"],
    ["\u200b\ufeff a \u3000 b \u2060\u0085", "a \u3000 b"],
    ["\u{1F600} x", "\u{1F600} x"],
  ])("trims %j to %j", (text, trimmed) => {
    expect(trimText(text)).toBe(trimmed);
  });

  it("counts a text of only blanks as empty, the way the backend refuses it", () => {
    expect(isBlank("\u3000\u00a0\u200b\ufeff\u0085")).toBe(true);
    expect(isBlank("")).toBe(true);
    expect(isBlank("\u3000a")).toBe(false);
  });
});
