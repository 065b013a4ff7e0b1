import { describe, expect, it } from "vitest";
import { parseQuickAdd } from "../../quick/parse";
import { newTaskPrefill } from "./newTaskPrefill";

describe("new-task prefill", () => {
  const at = new Date(2025, 5, 12, 9, 5).getTime();

  it.each<[string, number, boolean, string]>([
    ["a timed start", at, false, "6/12 9:05 "],
    ["an all-day start", at, true, "6/12 "],
    ["an afternoon start keeps two-digit minutes", new Date(2025, 11, 3, 17, 30).getTime(), false, "12/3 17:30 "],
  ])("%s", (_, moment, allDay, expected) => {
    expect(newTaskPrefill(moment, allDay)).toBe(expected);
  });

  it("reads back as the same start once a title follows", () => {
    const now = new Date(2025, 5, 10, 14, 30);
    expect(parseQuickAdd(`${newTaskPrefill(at, false)}打ち合わせ`, now)).toMatchObject({ title: "打ち合わせ", start: at });
    expect(parseQuickAdd(`${newTaskPrefill(at, true)}休み`, now)).toMatchObject({ title: "休み", allDay: true, start: new Date(2025, 5, 12).getTime() });
  });
});
