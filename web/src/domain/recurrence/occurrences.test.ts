import { describe, expect, it } from "vitest";
import { expandOccurrences, nextOccurrenceAfter, zonedWallTimeToEpoch, type OccurrenceRule } from ".";

const NY = "America/New_York";
const LONDON = "Europe/London";
const TOKYO = "Asia/Tokyo";

function rule(fields: Partial<OccurrenceRule> & Pick<OccurrenceRule, "freq" | "startDate">): OccurrenceRule {
  return { timeOfDay: "09:00", durationMin: 30, active: true, ...fields };
}

const wall = (zone: string, y: number, m: number, d: number, h = 0, min = 0) => zonedWallTimeToEpoch(y, m, d, h, min, zone);
const dates = (found: { occurrenceDate: string }[]) => found.map((occurrence) => occurrence.occurrenceDate);

describe("zonedWallTimeToEpoch", () => {
  it.each([
    ["a plain winter time", NY, [2026, 1, 15, 9, 0], "2026-01-15T14:00:00Z"],
    ["a summer time", NY, [2026, 7, 1, 9, 0], "2026-07-01T13:00:00Z"],
    ["a time the spring change skips lands before the change", NY, [2026, 3, 8, 2, 30], "2026-03-08T06:30:00Z"],
    ["a time the autumn change repeats takes the later reading", LONDON, [2026, 10, 25, 1, 30], "2026-10-25T01:30:00Z"],
    ["a zone without daylight saving", TOKYO, [2026, 12, 31, 23, 45], "2026-12-31T14:45:00Z"],
  ] as const)("%s", (_name, zone, [y, m, d, h, min], iso) => {
    expect(wall(zone, y, m, d, h, min)).toBe(Date.parse(iso));
  });
});

describe("expandOccurrences", () => {
  it("puts a monthly rule on the 31st on each month's last day when the month is shorter", () => {
    const monthly = rule({ freq: "monthly", startDate: wall(NY, 2027, 1, 31, 9) });
    const found = expandOccurrences(monthly, wall(NY, 2027, 1, 1), wall(NY, 2027, 6, 1), NY);
    expect(dates(found)).toEqual(["2027-01-31", "2027-02-28", "2027-03-31", "2027-04-30", "2027-05-31"]);
    const leap = rule({ freq: "monthly", interval: 1, startDate: wall(TOKYO, 2028, 1, 31, 9) });
    expect(dates(expandOccurrences(leap, wall(TOKYO, 2028, 2, 1), wall(TOKYO, 2028, 3, 1), TOKYO))).toEqual(["2028-02-29"]);
  });

  it("counts weeks from the Sunday that starts the anchor's week, the days before the anchor left out", () => {
    // 2027-01-06 is a Wednesday; its week's Monday lies before the start.
    const fortnightly = rule({ freq: "weekly", interval: 2, weekdays: [1, 3], startDate: wall(LONDON, 2027, 1, 6, 9) });
    const found = expandOccurrences(fortnightly, wall(LONDON, 2027, 1, 1), wall(LONDON, 2027, 2, 1), LONDON);
    expect(dates(found)).toEqual(["2027-01-06", "2027-01-18", "2027-01-20"]);
  });

  it("includes an occurrence on the end date itself and none after it", () => {
    const lastMillisecondOfMarch5 = wall(TOKYO, 2027, 3, 6) - 1;
    const daily = rule({ freq: "daily", interval: 2, startDate: wall(TOKYO, 2027, 3, 1, 9), endDate: lastMillisecondOfMarch5 });
    expect(dates(expandOccurrences(daily, wall(TOKYO, 2027, 2, 1), wall(TOKYO, 2027, 4, 1), TOKYO))).toEqual(["2027-03-01", "2027-03-03", "2027-03-05"]);
  });

  it("keeps the wall-clock time across daylight-saving changes and never skips or repeats a day", () => {
    const daily = rule({ freq: "daily", startDate: wall(NY, 2026, 3, 6, 9) });
    const spring = expandOccurrences(daily, wall(NY, 2026, 3, 6), wall(NY, 2026, 3, 11), NY);
    expect(spring.map((occurrence) => new Date(occurrence.scheduledStart).toISOString())).toEqual([
      "2026-03-06T14:00:00.000Z",
      "2026-03-07T14:00:00.000Z",
      "2026-03-08T13:00:00.000Z",
      "2026-03-09T13:00:00.000Z",
      "2026-03-10T13:00:00.000Z",
    ]);
    const lateNight = rule({ freq: "daily", timeOfDay: "23:30", startDate: wall(LONDON, 2026, 10, 23, 23, 30) });
    expect(dates(expandOccurrences(lateNight, wall(LONDON, 2026, 10, 24), wall(LONDON, 2026, 10, 27), LONDON))).toEqual([
      "2026-10-24",
      "2026-10-25",
      "2026-10-26",
    ]);
  });

  it.each([
    ["an inactive rule", { active: false }, []],
    ["a zero interval as 1", { interval: 0 }, ["2027-05-03", "2027-05-04", "2027-05-05"]],
    ["a fractional interval rounded", { interval: 1.6 }, ["2027-05-03", "2027-05-05"]],
    ["an unreadable time of day", { timeOfDay: "9時" }, []],
  ] as const)("evaluates %s", (_name, fields, expected) => {
    const daily = rule({ freq: "daily", startDate: wall(TOKYO, 2027, 5, 3, 9), ...fields });
    expect(dates(expandOccurrences(daily, wall(TOKYO, 2027, 5, 3), wall(TOKYO, 2027, 5, 6), TOKYO))).toEqual(expected);
  });

  it("keeps only starts within [from, to) and not before the rule's start", () => {
    const daily = rule({ freq: "daily", startDate: wall(TOKYO, 2027, 5, 3, 9) });
    expect(dates(expandOccurrences(daily, wall(TOKYO, 2027, 5, 1), wall(TOKYO, 2027, 5, 4, 9), TOKYO))).toEqual(["2027-05-03"]);
    expect(dates(expandOccurrences(daily, wall(TOKYO, 2027, 5, 4, 9, 1), wall(TOKYO, 2027, 5, 5, 9, 1), TOKYO))).toEqual(["2027-05-05"]);
    expect(expandOccurrences(daily, wall(TOKYO, 2027, 5, 5), wall(TOKYO, 2027, 5, 5), TOKYO)).toEqual([]);
  });
});

describe("nextOccurrenceAfter", () => {
  const weekly = rule({ freq: "weekly", weekdays: [2], startDate: wall(NY, 2027, 1, 5, 9) });

  it("gives the first start strictly after the instant", () => {
    expect(nextOccurrenceAfter(weekly, wall(NY, 2027, 1, 5, 9), NY)).toBe(wall(NY, 2027, 1, 12, 9));
    expect(nextOccurrenceAfter(weekly, wall(NY, 2027, 1, 5, 8, 59), NY)).toBe(wall(NY, 2027, 1, 5, 9));
  });

  it("looks far enough ahead for a monthly rule every 12 months", () => {
    const yearly = rule({ freq: "monthly", interval: 12, startDate: wall(TOKYO, 2027, 2, 28, 9) });
    expect(nextOccurrenceAfter(yearly, wall(TOKYO, 2027, 3, 1), TOKYO)).toBe(wall(TOKYO, 2028, 2, 28, 9));
  });

  it("gives none for an inactive rule or one that has ended", () => {
    expect(nextOccurrenceAfter({ ...weekly, active: false }, wall(NY, 2027, 1, 1), NY)).toBeNull();
    expect(nextOccurrenceAfter({ ...weekly, endDate: wall(NY, 2027, 1, 6) - 1 }, wall(NY, 2027, 1, 5, 10), NY)).toBeNull();
  });
});
