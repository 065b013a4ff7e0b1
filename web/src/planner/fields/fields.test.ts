import { describe, expect, it } from "vitest";
import { quickDateChoices } from "../editor/quickDates";
import { shortDateLabel } from "./localDates";
import { monthCells, weekdayHeadings } from "./monthGrid";
import { parseTypedTime } from "./parseTypedTime";
import { CLOSED_TIME_FIELD, shownSuggestions, timeFieldStep, timeSuggestions, type TimeFieldEvent } from "./timeField";

describe("parseTypedTime", () => {
  it.each([
    ["1400", "14:00"],
    ["14", "14:00"],
    ["930", "09:30"],
    ["1230", "12:30"],
    ["9:3", "09:30"],
    [":45", "00:45"],
    ["2pm", "14:00"],
    [" 2 PM ", "14:00"],
    ["午後2", "14:00"],
    ["ごご3:15", "15:15"],
    ["12am", "00:00"],
    ["午前12:30", "00:30"],
    ["12pm", "12:00"],
    ["25", null],
    ["9:75", null],
    ["", null],
    ["   ", null],
    ["pm", null],
    ["12345", null],
    ["1::2", null],
  ])("%j reads as %j", (typed, expected) => expect(parseTypedTime(typed)).toBe(expected));
});

describe("the time field", () => {
  const all24 = timeSuggestions("24h");

  /** Focus, type `text`, then end with `last`; answers the value the field then holds. */
  function typeThen(text: string, last: TimeFieldEvent, value = "09:00", all = all24): string {
    let state = timeFieldStep(CLOSED_TIME_FIELD, { kind: "focus" }, value, all).state;
    state = timeFieldStep(state, { kind: "type", text }, value, all).state;
    return timeFieldStep(state, last, value, all).commit ?? value;
  }

  it("offers the 96 quarter hours in the user's format", () => {
    expect(all24).toHaveLength(96);
    expect(all24[57]).toEqual({ value: "14:15", label: "14:15" });
    expect(timeSuggestions("12h")[56]).toEqual({ value: "14:00", label: "2:00 PM" });
  });

  it.each<[string, "enter" | "outside", string]>([
    ["1400", "enter", "14:00"],
    ["14", "enter", "14:00"],
    ["2pm", "enter", "20:00"],
    ["2pm", "outside", "14:00"],
    ["午後2", "outside", "14:00"],
    ["25", "enter", "09:00"],
    ["25", "outside", "09:00"],
  ])("typing %j then %s gives %s", (text, last, expected) => expect(typeThen(text, { kind: last })).toBe(expected));

  it("matches the label as typed or the digits of the value, and shows nothing for a time that does not exist", () => {
    const all12 = timeSuggestions("12h");
    // 2:30 AM and 2:30 PM by their labels, 23:xx by the digits 23.
    expect(shownSuggestions(all12, "2:3").map((suggestion) => suggestion.value)).toEqual(["02:30", "14:30", "23:00", "23:15", "23:30", "23:45"]);
    expect(shownSuggestions(all24, "25")).toEqual([]);
    expect(typeThen("2:3", { kind: "enter" }, "09:00", all12)).toBe("02:30");
  });

  it("highlights the current value on focus, moves within the list, and Escape drops the draft", () => {
    const focused = timeFieldStep(CLOSED_TIME_FIELD, { kind: "focus" }, "10:30", all24).state;
    expect(focused).toEqual({ open: true, draft: null, highlight: 42 });
    const down = timeFieldStep(focused, { kind: "down" }, "10:30", all24);
    expect(timeFieldStep(down.state, { kind: "enter" }, "10:30", all24)).toEqual({ state: CLOSED_TIME_FIELD, commit: "10:45", leave: true });
    const top = timeFieldStep(timeFieldStep(CLOSED_TIME_FIELD, { kind: "focus" }, "", all24).state, { kind: "up" }, "", all24);
    expect(top.state.highlight).toBe(0);
    const typed = timeFieldStep(focused, { kind: "type", text: "7" }, "10:30", all24).state;
    expect(timeFieldStep(typed, { kind: "escape" }, "10:30", all24)).toEqual({ state: CLOSED_TIME_FIELD });
  });
});

describe("dates", () => {
  it.each<[string, string, Record<string, string | undefined>]>([
    // A Saturday: the weekend is today; the coming Monday is two days on.
    ["2026-06-13", "Saturday", { today: "2026-06-13", tomorrow: "2026-06-14", weekend: "2026-06-13", nextweek: "2026-06-15", nextmonth: "2026-07-01", none: undefined }],
    // A Monday: the next Monday is a week on.
    ["2026-06-15", "Monday", { weekend: "2026-06-20", nextweek: "2026-06-22" }],
    // A Sunday: the weekend is six days on, Monday tomorrow.
    ["2026-06-14", "Sunday", { weekend: "2026-06-20", nextweek: "2026-06-15" }],
    // The last day of the year.
    ["2026-12-31", "Thursday", { tomorrow: "2027-01-01", nextmonth: "2027-01-01", weekend: "2027-01-02" }],
  ])("quick choices from %s (%s)", (today, _weekday, expected) => {
    const choices = Object.fromEntries(quickDateChoices(today).map((choice) => [choice.key, choice.date]));
    expect(choices).toMatchObject(expected);
  });

  it("labels dates of this year without the year", () => {
    expect(shortDateLabel("2026-06-12", "2026-01-01")).toBe("6/12(金)");
    expect(shortDateLabel("2027-01-05", "2026-12-31")).toBe("2027/1/5(火)");
  });

  it("lines the 1st up with its weekday in week-start order", () => {
    // 2026-06-01 is a Monday.
    expect(monthCells({ year: 2026, month: 6 }, 0)).toMatchObject({ blanks: 1 });
    expect(monthCells({ year: 2026, month: 6 }, 1).blanks).toBe(0);
    expect(monthCells({ year: 2026, month: 2 }, 0).days.at(-1)).toBe("2026-02-28");
    expect(weekdayHeadings(1).join("")).toBe("月火水木金土日");
  });
});
