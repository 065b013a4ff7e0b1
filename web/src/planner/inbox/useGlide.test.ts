import { describe, expect, it } from "vitest";
import { glideShifts } from "./useGlide";

const rows = (tops: Record<string, number>) => new Map(Object.entries(tops).map(([key, offsetTop]) => [key, { offsetTop }]));
const before = new Map(Object.entries({ a: 0, b: 40, c: 80 }));

describe("the inbox rows' glide", () => {
  it.each<[string, Record<string, number>, Record<string, number>]>([
    // Offsets in the list, not on the screen: a scroll between two changes shifts nothing.
    ["a list scrolled but not changed", { a: 0, b: 40, c: 80 }, {}],
    ["the first row ticked done", { b: 0, c: 40 }, { b: 40, c: 40 }],
    ["a row added on top", { n: 0, a: 40, b: 80, c: 120 }, { a: -40, b: -40, c: -40 }],
    ["the last row dragged to the top", { c: 0, a: 40, b: 80 }, { c: 80, a: -40, b: -40 }],
  ])("%s", (_name, after, shifts) => {
    const result = glideShifts(before, rows(after));
    expect(Object.fromEntries(result.shifts)).toEqual(shifts);
    expect(Object.fromEntries(result.tops)).toEqual(after);
  });
});
