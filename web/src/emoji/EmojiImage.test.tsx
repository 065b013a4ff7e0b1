import { describe, expect, it } from "vitest";
import { emojiImageSource } from "./EmojiImage";
import { svgFromDataAddress } from "./svgText";

describe("emojiImageSource", () => {
  const base = "http://127.0.0.1:47100/icons";
  const svg = '<svg xmlns="http://www.w3.org/2000/svg"><circle r="8"/></svg>';

  it("draws the stored SVG text first, then the service's picture of the name, else nothing", () => {
    const stored = emojiImageSource("grinning-face", svg, base);
    expect(svgFromDataAddress(stored ?? "")).toBe(svg);
    expect(emojiImageSource("grinning-face", svg, base)).toBe(stored);
    expect(emojiImageSource("grinning-face", undefined, base)).toBe(`${base}/fluent-emoji/grinning-face.svg`);
    expect(emojiImageSource("grinning-face", '<svg onload="x()"/>', base)).toBe(`${base}/fluent-emoji/grinning-face.svg`);
    expect(emojiImageSource("grinning-face", undefined, null)).toBeUndefined();
    expect(emojiImageSource("../../config", undefined, base)).toBeUndefined();
    expect(emojiImageSource(undefined, undefined, base)).toBeUndefined();
  });
});
