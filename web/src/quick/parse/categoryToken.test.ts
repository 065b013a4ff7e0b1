import { describe, expect, it } from "vitest";
import { findCategoryToken, insertCategory, matchCategories, removeCategoryTokens } from "./categoryToken";

describe("findCategoryToken", () => {
  it.each<[string, number, ReturnType<typeof findCategoryToken>]>([
    ["買う #仕", 5, { start: 3, end: 5, query: "仕" }],
    // The query stops at the cursor, the token runs on to the next white space.
    ["#仕事 x", 2, { start: 0, end: 3, query: "仕" }],
    // Right before the "#": an empty query.
    ["x #仕事", 2, { start: 2, end: 5, query: "" }],
    ["x\u3000#a", 3, { start: 2, end: 4, query: "" }],
    ["a#b", 3, undefined],
    ["abc", 2, undefined],
    ["x ", 2, undefined],
    ["", 0, undefined],
    // A cursor out of range is taken at the nearest end.
    ["#ab", 99, { start: 0, end: 3, query: "ab" }],
    ["#ab", -4, { start: 0, end: 3, query: "" }],
  ])("%j at %i", (text, cursor, expected) => {
    expect(findCategoryToken(text, cursor)).toStrictEqual(expected);
  });
});

describe("removeCategoryTokens", () => {
  it.each([
    ["#a x  #b\u3000y", "x y"],
    ["a#b # c", "a#b # c"],
    ["  #only  ", ""],
  ])("%j", (text, expected) => {
    expect(removeCategoryTokens(text)).toBe(expected);
  });
});

describe("insertCategory", () => {
  it("replaces the token, drops every other category token and puts the cursor after the space", () => {
    const text = "#古い 牛乳 #仕 明日";
    const token = findCategoryToken(text, 9);
    expect(token).toStrictEqual({ start: 7, end: 9, query: "仕" });
    expect(insertCategory(text, token!, "仕事")).toStrictEqual({ text: "牛乳 #仕事 明日", cursor: 7 });
  });

  it("at the line start has nothing before the name", () => {
    expect(insertCategory("#", { start: 0, end: 1, query: "" }, "家")).toStrictEqual({ text: "#家 ", cursor: 3 });
  });
});

describe("matchCategories", () => {
  const categories = [{ name: "Work" }, { name: "仕事" }, { name: "homework" }];

  it.each<[string, { matches: { name: string }[]; newName?: string }]>([
    ["", { matches: categories }],
    ["work", { matches: [{ name: "Work" }, { name: "homework" }], newName: "work" }],
    ["Work", { matches: [{ name: "Work" }, { name: "homework" }] }],
    ["仕事", { matches: [{ name: "仕事" }] }],
    ["趣味", { matches: [], newName: "趣味" }],
  ])("%j", (query, expected) => {
    expect(matchCategories(categories, query)).toStrictEqual(expected);
  });
});
