import { afterAll, describe, expect, it } from "vitest";
import type { WorkSpan } from "../../domain/records";
import { shownSpanMinutes, spanDraftOf, spanEndDays, spanTimesOf, type SpanDraft } from "./spanDraft";

// Read at every Date call: the Berlin zone has both clock changes.
const zone = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  process.env.TZ = zone;
});

const at = (text: string) => new Date(text).getTime();
const span = (startedAt: number, endedAt?: number): WorkSpan => ({
  _id: "s1",
  taskId: "t1",
  startedAt,
  ...(endedAt !== undefined ? { endedAt } : {}),
  createdAt: startedAt,
  updatedAt: startedAt,
});

describe("spanDraftOf", () => {
  it.each<[string, WorkSpan, SpanDraft]>([
    ["same day", span(at("2026-06-12T09:00:00+02:00"), at("2026-06-12T09:40:00+02:00")), { dateStr: "2026-06-12", startTime: "09:00", endTime: "09:40", endDays: 0 }],
    ["past midnight", span(at("2026-06-12T23:30:00+02:00"), at("2026-06-13T00:20:00+02:00")), { dateStr: "2026-06-12", startTime: "23:30", endTime: "00:20", endDays: 1 }],
    ["running", span(at("2026-06-12T09:00:00+02:00")), { dateStr: "2026-06-12", startTime: "09:00", endTime: "", endDays: 0 }],
    ["over the spring change", span(at("2026-03-29T01:30:00+01:00"), at("2026-03-29T03:30:00+02:00")), { dateStr: "2026-03-29", startTime: "01:30", endTime: "03:30", endDays: 0 }],
  ])("%s", (_name, given, draft) => {
    expect(spanDraftOf(given)).toEqual(draft);
  });
});

describe("spanTimesOf", () => {
  const ended = span(at("2026-06-12T09:00:30+02:00"), at("2026-06-12T09:40:10+02:00"));
  it.each<[string, WorkSpan, Partial<SpanDraft>, { startedAt: number; endedAt?: number } | null]>([
    ["untouched fields keep the seconds", ended, {}, { startedAt: ended.startedAt, endedAt: ended.endedAt! }],
    ["a new end keeps the start's seconds", ended, { endTime: "10:00" }, { startedAt: ended.startedAt, endedAt: at("2026-06-12T10:00:00+02:00") }],
    ["a new start reads whole minutes", ended, { startTime: "08:45" }, { startedAt: at("2026-06-12T08:45:00+02:00"), endedAt: at("2026-06-12T09:40:00+02:00") }],
    ["an end before the start runs past midnight", ended, { endTime: "08:00" }, { startedAt: ended.startedAt, endedAt: at("2026-06-13T08:00:00+02:00") }],
    ["the end's day counts", ended, { endDays: 2 }, { startedAt: ended.startedAt, endedAt: at("2026-06-14T09:40:00+02:00") }],
    ["another day moves both", ended, { dateStr: "2026-06-10" }, { startedAt: at("2026-06-10T09:00:00+02:00"), endedAt: at("2026-06-10T09:40:00+02:00") }],
    ["a running span stays running", span(at("2026-06-12T09:00:00+02:00")), { startTime: "08:30" }, { startedAt: at("2026-06-12T08:30:00+02:00") }],
    ["an end typed at the start's minute lasts no time, not a day", ended, { endTime: "09:00" }, { startedAt: ended.startedAt, endedAt: ended.startedAt }],
    [
      "a span within one minute moved to another day stays within that day",
      span(at("2026-06-12T09:00:10+02:00"), at("2026-06-12T09:00:50+02:00")),
      { dateStr: "2026-06-10" },
      { startedAt: at("2026-06-10T09:00:00+02:00"), endedAt: at("2026-06-10T09:00:00+02:00") },
    ],
    ["a bad date", ended, { dateStr: "2026-02-30" }, null],
    ["a bad time", ended, { startTime: "9時" }, null],
    // Real time, not wall time: 01:30 to 03:30 on the spring day is one hour.
    ["over the spring change", span(at("2026-03-29T01:00:00+01:00"), at("2026-03-29T01:15:00+01:00")), { startTime: "01:30", endTime: "03:30" }, { startedAt: at("2026-03-29T01:30:00+01:00"), endedAt: at("2026-03-29T03:30:00+02:00") }],
  ])("%s", (_name, given, change, times) => {
    expect(spanTimesOf({ ...spanDraftOf(given), ...change }, given)).toEqual(times);
  });
});

describe("spanEndDays", () => {
  it.each<[string, Pick<SpanDraft, "startTime" | "endTime" | "endDays">, number]>([
    ["same day", { startTime: "09:00", endTime: "09:40", endDays: 0 }, 0],
    ["an end before the start is the next day", { startTime: "23:30", endTime: "00:20", endDays: 0 }, 1],
    ["within the start's minute", { startTime: "17:50", endTime: "17:50", endDays: 0 }, 0],
    ["a whole day chosen", { startTime: "17:50", endTime: "17:50", endDays: 1 }, 1],
    ["days chosen", { startTime: "09:00", endTime: "10:00", endDays: 2 }, 2],
  ])("%s", (_name, fields, days) => {
    expect(spanEndDays({ dateStr: "2026-06-12", ...fields })).toBe(days);
  });
});

describe("shownSpanMinutes", () => {
  it.each([
    ["whole minutes", "09:00:00", "09:25:00", 25],
    ["a start with seconds reads as its minute", "09:00:40", "09:25:00", 25],
    ["an end with seconds too", "09:00:40", "09:25:59", 25],
    ["within one minute", "09:00:10", "09:00:50", 0],
  ])("%s", (_name, start, end, minutes) => {
    const given = span(at(`2026-06-12T${start}+02:00`), at(`2026-06-12T${end}+02:00`)) as WorkSpan & { endedAt: number };
    expect(shownSpanMinutes(given)).toBe(minutes);
  });
});
