import { describe, expect, it } from "vitest";
import { badgeTextColor, categoryById, categoryMap, colorById } from "./categories";
import { calendarShownColor, calendarShownName } from "./calendars";
import type { Category } from "./records";

describe("badgeTextColor", () => {
  it.each([
    ["#ffffff", "#0c0a09"],
    ["#1d4ed8", "#ffffff"],
    ["#FACC15", "#0c0a09"],
    // Mid tones take the text with the higher contrast, enough for small text.
    ["#3b82f6", "#0c0a09"],
    ["14b8a6", "#0c0a09"],
    ["#777777", "#ffffff"],
    ["#7a7a7a", "#0c0a09"],
    // Tints carry an alpha after the six digits; the colour still decides.
    ["#ffffff80", "#0c0a09"],
    ["#fff", "#ffffff"],
    ["", "#ffffff"],
    ["#", "#ffffff"],
    ["#zzzzzz", "#ffffff"],
    // Digits that only partly parse as hex are malformed, not dark.
    ["#fgfgfg", "#ffffff"],
    ["#f f f ", "#ffffff"],
  ])("%j gives %s", (color, text) => {
    expect(badgeTextColor(color)).toBe(text);
  });

  it("survives values that are not text at all", () => {
    for (const garbage of [undefined, null, 42, {}, ["#ffffff"]]) {
      expect(badgeTextColor(garbage as unknown as string)).toBe("#ffffff");
    }
  });
});

describe("category lookup", () => {
  const work: Category = { _id: "c1", name: "仕事", color: "#1d4ed8", createdAt: 1 };
  const home: Category = { _id: "c2", name: "家", color: "#f59e0b", emoji: "house", createdAt: 2 };
  const map = categoryMap([work, home]);

  it("finds a listed category and its colour", () => {
    expect(categoryById(map, "c2")).toBe(home);
    expect(colorById(map, "c1")).toBe("#1d4ed8");
  });

  it.each([
    ["absent id", undefined],
    ["unknown id", "gone"],
    ["inherited object key", "toString"],
    ["prototype key", "__proto__"],
  ])("answers none for an %s", (_label, id) => {
    expect(categoryById(map, id)).toBeUndefined();
    expect(colorById(map, id)).toBeUndefined();
  });

  it("answers none for everything while the list is loading", () => {
    const loading = categoryMap(undefined);
    expect(categoryById(loading, "c1")).toBeUndefined();
    expect(colorById(loading, "c1")).toBeUndefined();
  });
});

describe("connected calendar display", () => {
  const google = { name: "Work", color: "#039be5" };

  it.each([
    [{}, "Work"],
    [{ displayName: "" }, "Work"],
    [{ displayName: "   " }, "Work"],
    [{ displayName: "  チーム  " }, "チーム"],
  ])("name for %j is %s", (own, shown) => {
    expect(calendarShownName({ ...google, ...own })).toBe(shown);
  });

  it("prefers the user's colour over Google's", () => {
    expect(calendarShownColor(google)).toBe("#039be5");
    expect(calendarShownColor({ ...google, displayColor: "#e4644e" })).toBe("#e4644e");
  });
});
