import { describe, expect, it } from "vitest";
import { applyDiff } from "./diff";
import { queryKey, sameValue } from "./values";

describe("arguments by value", () => {
  it.each([
    [{ a: 1, b: [1, { c: 2, d: 3 }] }, { b: [1, { d: 3, c: 2 }], a: 1 }, true],
    [{ a: 1, b: undefined }, { a: 1 }, true],
    [{ a: 1 }, { a: "1" }, false],
    [{ a: [1, 2] }, { a: [2, 1] }, false],
    [{ a: null }, {}, false],
  ])("%j and %j name the same query: %s", (left, right, same) => {
    expect(queryKey("tasks.window", left) === queryKey("tasks.window", right)).toBe(same);
    expect(sameValue(left, right)).toBe(same);
  });

  it("keeps functions apart", () => {
    expect(queryKey("tasks.get", { id: "a" })).not.toBe(queryKey("recurring.get", { id: "a" }));
  });
});

describe("applyDiff", () => {
  const list = [
    { _id: "a", n: 1 },
    { _id: "b", n: 2 },
    { _id: "c", n: 3 },
  ];

  it("drops, replaces in place, then inserts at the final index", () => {
    const next = applyDiff(list, {
      removed: ["a", "c"],
      changed: [{ _id: "b", n: 20 }],
      added: [
        { index: 0, value: { _id: "c", n: 3 } },
        { index: 2, value: { _id: "d", n: 4 } },
      ],
    });
    expect(next).toEqual([{ _id: "c", n: 3 }, { _id: "b", n: 20 }, { _id: "d", n: 4 }]);
    expect(list).toHaveLength(3); // the held list is not changed in place
  });

  it("refuses an insertion past the end instead of making holes", () => {
    expect(() => applyDiff([], { removed: [], changed: [], added: [{ index: 2, value: { _id: "x" } }] })).toThrow();
  });
});
