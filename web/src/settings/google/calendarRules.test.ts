import { describe, expect, it } from "vitest";
import type { CalendarOverview, GoogleConnection } from "../../domain/records";
import { appearanceArgs, canAddAccount, connectionCount, OperationSlot, shownColour, shownEmoji, shownName, statusLook, withCalendarVisible } from "./calendarRules";

const connection = (status: string): GoogleConnection => ({ _id: "c", googleEmail: "a@example.com", status, revision: 1, calendars: [] });
const overview = (count: number, maxAccounts = 3): CalendarOverview => ({ maxAccounts, connections: Array.from({ length: count }, () => connection("connected")) });

describe("Google calendar page rules", () => {
  it("shows the own name, colour and icon, else Google's and the default emoji", () => {
    const google = { name: "仕事", color: "#039be5" };
    expect([shownName(google), shownColour(google), shownEmoji({ ...google, emoji: undefined })]).toEqual(["仕事", "#039be5", "spiral-calendar"]);
    const own = { ...google, displayName: "  会社  ", displayColor: "#ff0000", emoji: "briefcase" };
    expect([shownName(own), shownColour(own), shownEmoji(own)]).toEqual(["会社", "#ff0000", "briefcase"]);
    expect(shownName({ ...google, displayName: "   " })).toBe("仕事");
  });

  it.each([
    ["connected", { text: "接続済み", ok: true }],
    ["reauth_required", { text: "再認証が必要です", ok: false }],
    ["error", { text: "同期エラー", ok: false }],
  ])("status %s", (status, look) => expect(statusLook(connection(status))).toEqual(look));

  it("adding is refused while loading, at the limit and while an operation runs", () => {
    expect(canAddAccount(undefined, null)).toBe(false);
    expect(canAddAccount(overview(2), null)).toBe(true);
    expect(canAddAccount(overview(3), null)).toBe(false);
    expect(canAddAccount(overview(0), "connect")).toBe(false);
    expect([connectionCount(undefined), connectionCount(overview(2))]).toEqual(["接続数 -/-", "接続数 2/3"]);
  });

  it("an appearance save leaves out what is empty or cleared", () => {
    expect(appearanceArgs("k", { displayName: "  " })).toEqual({ calendarId: "k" });
    expect(appearanceArgs("k", { displayName: " 家族 ", emoji: "house", emojiSvg: "<svg/>", displayColor: "#00ff00" })).toEqual({
      calendarId: "k",
      displayName: "家族",
      emoji: "house",
      emojiSvg: "<svg/>",
      displayColor: "#00ff00",
    });
    expect(appearanceArgs("k", { displayName: "x".repeat(90) }).displayName).toHaveLength(80);
  });

  it("a visibility change touches that calendar only", () => {
    const calendar = (id: string) => ({ _id: id, googleCalendarId: id, name: id, color: "#000000", visible: true });
    const given: CalendarOverview = { maxAccounts: 3, connections: [{ ...connection("connected"), calendars: [calendar("a"), calendar("b")] }] };
    const changed = withCalendarVisible(given, "b", false);
    expect(changed.connections[0]?.calendars.map((entry) => entry.visible)).toEqual([true, false]);
    expect(given.connections[0]?.calendars[1]?.visible).toBe(true);
  });
});

describe("the page's one running operation", () => {
  it("refuses a second operation until the first frees the slot, and only the holder frees it", () => {
    const slot = new OperationSlot();
    expect(slot.take("refresh:c")).toBe(true);
    // A fast second press, before any render could disable the button.
    expect(slot.take("refresh:c")).toBe(false);
    expect(slot.take("disconnect:c")).toBe(false);
    slot.free("disconnect:c");
    expect(slot.take("reauth:c")).toBe(false);
    slot.free("refresh:c");
    expect(slot.take("disconnect:c")).toBe(true);
  });
});
