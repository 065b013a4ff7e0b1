import { describe, expect, it } from "vitest";
import { DEFAULT_BLOCK_COLOUR, DEFAULT_CATEGORY_COLOUR, familyOf, middleShade, PALETTE } from "./palette";

describe("the colour palette", () => {
  it("has eight families of five distinct shades", () => {
    expect(PALETTE.map((family) => family.name)).toEqual(["レッド", "オレンジ", "イエロー", "グリーン", "ティール", "ブルー", "パープル", "ピンク"]);
    const shades = PALETTE.flatMap((family) => family.shades);
    expect(new Set(shades).size).toBe(40);
  });

  it.each([
    ["#14b8a6", "ティール"],
    ["#FCA5A5", "レッド"],
    ["#be185d", "ピンク"],
    ["#1d4ed8", "ブルー"],
    ["#94a3b8", "レッド"],
    ["not a colour", "レッド"],
  ])("finds the family of %s: %s", (value, family) => {
    expect(familyOf(value).name).toBe(family);
  });

  it("starts categories on teal's middle shade and blocks on a grey of no family", () => {
    expect(middleShade(familyOf(DEFAULT_CATEGORY_COLOUR))).toBe(DEFAULT_CATEGORY_COLOUR);
    expect(PALETTE.some((family) => family.shades.includes(DEFAULT_BLOCK_COLOUR))).toBe(false);
  });
});
