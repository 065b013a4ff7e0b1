import { describe, expect, it } from "vitest";
import { addLocalDays } from "../../domain/localDays";
import { dayKey, offeredYears, periodBounds, periodEnd } from "./period";

const day = (year: number, month: number, date: number, hour = 0, minute = 0) => new Date(year, month - 1, date, hour, minute).getTime();
const NOW = day(2025, 6, 12, 10, 30); // Thursday

describe("period bounds", () => {
  it.each([
    { name: "last year from Monday", period: "last-year" as const, weekStart: 1 as const, from: day(2024, 6, 10), to: day(2025, 6, 12) },
    { name: "last year from Sunday", period: "last-year" as const, weekStart: 0 as const, from: day(2024, 6, 9), to: day(2025, 6, 12) },
    { name: "a calendar year", period: 2024, weekStart: 1 as const, from: day(2024, 1, 1), to: day(2024, 12, 31) },
  ])("$name", ({ period, weekStart, from, to }) => {
    expect(periodBounds(period, NOW, weekStart)).toEqual({ from, to });
  });

  it("asks the summary up to the midnight after the last day", () => {
    expect(periodEnd({ from: day(2024, 1, 1), to: day(2024, 12, 31) })).toBe(day(2025, 1, 1));
  });

  it("steps by calendar days across a change of daylight saving time", () => {
    const previous = process.env.TZ;
    process.env.TZ = "Europe/Berlin";
    try {
      const march29 = new Date(2025, 2, 29).getTime();
      const march31 = addLocalDays(march29, 2);
      expect([new Date(march31).getDate(), new Date(march31).getHours()]).toEqual([31, 0]);
      expect(march31 - march29).toBe(47 * 3_600_000);
    } finally {
      process.env.TZ = previous;
    }
  });

  it("writes day keys without leading zeros", () => {
    expect(dayKey(day(2025, 3, 7, 23, 59))).toBe("2025-3-7");
  });
});

describe("years offered", () => {
  it.each([
    { earliest: null, years: [2025] },
    { earliest: day(2025, 2, 1), years: [2025] },
    { earliest: day(2022, 12, 31, 23), years: [2025, 2024, 2023, 2022] },
  ])("down to the earliest completion $earliest", ({ earliest, years }) => {
    expect(offeredYears(NOW, earliest)).toEqual(years);
  });
});
