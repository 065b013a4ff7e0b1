import { describe, expect, it } from "vitest";
import type { Category } from "../../domain/records";
import { inOrder, movedTo, sameOrder } from "./categoryOrder";

const category = (_id: string): Category => ({ _id, name: _id, color: "#14b8a6", createdAt: 1 });

describe("moving a dragged category", () => {
  it.each([
    ["down past two rows", "a", "c", ["b", "c", "a", "d"]],
    ["up to the first place", "d", "a", ["d", "a", "b", "c"]],
    ["onto itself", "b", "b", ["a", "b", "c", "d"]],
    ["onto a row that is gone", "b", "x", ["a", "b", "c", "d"]],
  ])("%s", (_case, dragged, target, expected) => {
    expect(movedTo(["a", "b", "c", "d"], dragged, target)).toEqual(expected);
  });

  it("sends nothing when a row is dragged away and back to its first place", () => {
    const start = ["a", "b", "c"];
    const away = movedTo(start, "a", "c");
    expect(sameOrder(away, start)).toBe(false);
    expect(away).toEqual(["b", "c", "a"]);
    expect(sameOrder(movedTo(away, "a", "b"), start)).toBe(true);
  });
});

describe("the reordered list shown at once", () => {
  it("follows the ids and keeps categories they miss, in their previous order, at the end", () => {
    const list = ["a", "b", "c", "d"].map(category);
    expect(inOrder(list, ["c", "x", "a"]).map((entry) => entry._id)).toEqual(["c", "a", "b", "d"]);
  });
});
