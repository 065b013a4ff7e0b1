import { describe, expect, it, vi } from "vitest";
import { LocalPreferences, showsActualRing, type TextStorage } from "./store";
import { startThemeTracking, writeTheme, type ThemeEnvironment } from "./theme";
import {
  daysSinceWeekStart,
  formatClock,
  formatHourLabel,
  formatInstantTime,
  formatTimeOfDay,
  startOfWeek,
  weekdayOrder,
} from "./format";

class MemoryStorage implements TextStorage {
  readonly entries = new Map<string, string>();
  getItem(key: string) {
    return this.entries.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.entries.set(key, value);
  }
  removeItem(key: string) {
    this.entries.delete(key);
  }
}

function setup(stored: Record<string, string> = {}) {
  const storage = new MemoryStorage();
  for (const [key, value] of Object.entries(stored)) storage.setItem(key, value);
  const target = new EventTarget();
  return { storage, target, prefs: new LocalPreferences({ storage, target }) };
}

/** What the platform delivers when another document of the origin changes `key`. */
function storageNotice(key: string | null): Event {
  return Object.assign(new Event("storage"), { key });
}

type Reader = (prefs: LocalPreferences) => unknown;
const theme: Reader = (p) => p.theme.read();
const timeFormat: Reader = (p) => p.timeFormat.read();
const weekStart: Reader = (p) => p.weekStart.read();
const sound: Reader = (p) => p.sound.read();
const page: Reader = (p) => p.settingsPage.read();
const sidebar: Reader = (p) => p.sidebarCollapsed.read();
const dayCol: Reader = (p) => p.dayColWidth.read();
const inbox: Reader = (p) => p.inboxWidth.read();
const folded: Reader = (p) => p.inboxCollapsedCats.read();
const taskNotify: Reader = (p) => p.taskNotify.read();
const dailyReview: Reader = (p) => p.dailyReview.read();
const actualRing: Reader = (p) => p.actualRing.read();

describe("preference reads", () => {
  it.each<[string, string | undefined, Reader, unknown]>([
    ["moradune.theme", undefined, theme, "system"],
    ["moradune.theme", "dark", theme, "dark"],
    ["moradune.theme", "Dark", theme, "system"],
    ["moradune.timeFormat", "12h", timeFormat, "12h"],
    ["moradune.timeFormat", "12", timeFormat, "24h"],
    ["moradune.weekStart", "1", weekStart, 1],
    ["moradune.weekStart", "7", weekStart, 0],
    ["moradune.weekStart", "abc", weekStart, 0],
    ["moradune.weekStart", undefined, weekStart, 0],
    ["moradune.sound", "off", sound, false],
    ["moradune.sound", "no", sound, true],
    ["moradune.actualRing", undefined, actualRing, "auto"],
    ["moradune.actualRing", "1", actualRing, "on"],
    ["moradune.actualRing", "0", actualRing, "off"],
    ["moradune.actualRing", "yes", actualRing, "auto"],
    ["moradune.settingsPage", "account", page, "account"],
    ["moradune.settingsPage", "shortcuts", page, "general"],
    ["moradune.sidebarCollapsed", "1", sidebar, true],
    ["moradune.sidebarCollapsed", "true", sidebar, false],
    ["moradune.dayColWidth", "90", dayCol, null],
    ["moradune.dayColWidth", "400", dayCol, 400],
    ["moradune.dayColWidth", "", dayCol, null],
    ["moradune.inboxWidth", "200", inbox, 200],
    ["moradune.inboxWidth", "561", inbox, 320],
    ["moradune.inboxCollapsedCats", '["none","c1",3]', folded, ["none", "c1"]],
    ["moradune.inboxCollapsedCats", "{", folded, []],
    ["moradune.taskNotify", "not json", taskNotify, { startEnabled: true, startBeforeMin: 5, endEnabled: true, overrunEnabled: true, includeBlocks: false, gcalEnabled: false }],
    [
      "moradune.taskNotify",
      '{"startEnabled":0,"startBeforeMin":"15","endEnabled":false,"overrunEnabled":false,"includeBlocks":"yes","gcalEnabled":true}',
      taskNotify,
      { startEnabled: true, startBeforeMin: 15, endEnabled: false, overrunEnabled: false, includeBlocks: false, gcalEnabled: true },
    ],
    ["moradune.taskNotify", '{"startBeforeMin":7}', taskNotify, expect.objectContaining({ startBeforeMin: 5 })],
    ["moradune.dailyReview", "[1]", dailyReview, { enabled: false, timeOfDay: "18:00", skipWeekends: false }],
    ["moradune.dailyReview", '{"enabled":true,"timeOfDay":"7:30","skipWeekends":true}', dailyReview, { enabled: true, timeOfDay: "18:00", skipWeekends: true }],
    ["moradune.dailyReview", '{"enabled":"true","timeOfDay":"07:30"}', dailyReview, { enabled: false, timeOfDay: "07:30", skipWeekends: false }],
  ])("%s = %j reads as expected", (key, text, read, expected) => {
    const { prefs } = setup(text === undefined ? {} : { [key]: text });
    expect(read(prefs)).toEqual(expected);
  });

  it("reads the defaults when the storage cannot be opened", () => {
    const storage: TextStorage = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {},
      removeItem: () => {},
    };
    const prefs = new LocalPreferences({ storage, target: new EventTarget() });
    expect([prefs.theme.read(), prefs.weekStart.read(), prefs.dayColWidth.read()]).toEqual(["system", 0, null]);
  });
});

it.each([
  ["auto", false, false],
  ["auto", true, true],
  ["on", false, true],
  ["off", true, false],
] as const)("the actual ring with %s and spans %s shows: %s", (choice, anySpan, shown) => expect(showsActualRing(choice, anySpan)).toBe(shown));

describe("preference writes", () => {
  it("removes the key when the default of theme, clock, week start or sound is written", () => {
    const { prefs, storage } = setup();
    prefs.theme.write("dark");
    prefs.timeFormat.write("12h");
    prefs.weekStart.write(1);
    prefs.sound.write(false);
    expect(Object.fromEntries(storage.entries)).toEqual({
      "moradune.theme": "dark",
      "moradune.timeFormat": "12h",
      "moradune.weekStart": "1",
      "moradune.sound": "off",
    });
    prefs.theme.write("system");
    prefs.timeFormat.write("24h");
    prefs.weekStart.write(0);
    prefs.sound.write(true);
    expect(storage.entries.size).toBe(0);
  });

  it("stores the other keys in their forms, the daily review normalised", () => {
    const { prefs, storage } = setup();
    prefs.sidebarCollapsed.write(false);
    prefs.dayColWidth.write(212.6);
    prefs.dailyReview.write({ enabled: true, timeOfDay: "25", skipWeekends: false });
    expect(storage.getItem("moradune.sidebarCollapsed")).toBe("0");
    expect(storage.getItem("moradune.dayColWidth")).toBe("213");
    expect(JSON.parse(storage.getItem("moradune.dailyReview") ?? "")).toEqual({ enabled: true, timeOfDay: "18:00", skipWeekends: false });
  });

  it("tells this document by its change event and other documents' changes by the storage notice", () => {
    const { prefs, target } = setup();
    const seen: unknown[] = [];
    const stop = prefs.timeFormat.observe(() => seen.push(prefs.timeFormat.read()));
    const events: string[] = [];
    target.addEventListener("moradune:timeformat-changed", (event) => events.push(event.type));
    prefs.timeFormat.write("12h");
    target.dispatchEvent(storageNotice("moradune.weekStart"));
    target.dispatchEvent(storageNotice("moradune.timeFormat"));
    expect(events).toEqual(["moradune:timeformat-changed"]);
    expect(seen).toEqual(["12h", "12h"]);
    stop();
    prefs.timeFormat.write("24h");
    expect(seen).toHaveLength(2);
  });

  it("parses JSON again only when its text changed", () => {
    const { prefs, storage } = setup({ "moradune.taskNotify": '{"startBeforeMin":10}' });
    const first = prefs.taskNotify.read();
    expect(prefs.taskNotify.read()).toBe(first);
    storage.setItem("moradune.taskNotify", '{"startBeforeMin":10} ');
    const second = prefs.taskNotify.read();
    expect(second).not.toBe(first);
    expect(second).toEqual(first);
    expect(prefs.taskNotify.read()).toBe(second);
  });
});

describe("theme", () => {
  function themeSetup(stored: Record<string, string>, systemDark: boolean) {
    const base = setup(stored);
    const media = new EventTarget();
    const darkScheme = Object.assign(media, { matches: systemDark }) as ThemeEnvironment["darkScheme"] & EventTarget;
    const root = { theme: "", setAttribute: vi.fn((name: string, value: string) => name === "data-theme" && (root.theme = value)) };
    const env: ThemeEnvironment = { root, darkScheme, preferences: base.prefs };
    const switchSystem = (dark: boolean) => {
      Object.assign(darkScheme, { matches: dark });
      media.dispatchEvent(new Event("change"));
    };
    return { ...base, env, root, switchSystem };
  }

  it("follows the system while the choice is system, and not once a theme is chosen", () => {
    const { env, root, storage, switchSystem } = themeSetup({ "moradune.theme": "light" }, true);
    startThemeTracking(env);
    expect(root.theme).toBe("moradune-light");
    writeTheme(env, "system");
    expect(storage.entries.has("moradune.theme")).toBe(false);
    expect(root.theme).toBe("moradune-dark");
    switchSystem(false);
    expect(root.theme).toBe("moradune-light");
    writeTheme(env, "dark");
    switchSystem(false);
    expect(root.theme).toBe("moradune-dark");
  });

  it("applies another document's choice from the storage notice, and stops when asked", () => {
    const { env, root, storage, target } = themeSetup({}, false);
    const stop = startThemeTracking(env);
    storage.setItem("moradune.theme", "dark");
    target.dispatchEvent(storageNotice("moradune.theme"));
    expect(root.theme).toBe("moradune-dark");
    stop();
    storage.removeItem("moradune.theme");
    target.dispatchEvent(storageNotice("moradune.theme"));
    expect(root.theme).toBe("moradune-dark");
  });
});

describe("time formatting", () => {
  it.each([
    [0, 0, "0:00", "12:00 AM"],
    [0, 30, "0:30", "12:30 AM"],
    [9, 5, "9:05", "9:05 AM"],
    [12, 0, "12:00", "12:00 PM"],
    [14, 30, "14:30", "2:30 PM"],
    [23, 59, "23:59", "11:59 PM"],
  ])("formatClock(%i, %i)", (hour, minute, h24, h12) => {
    expect(formatClock(hour, minute, "24h")).toBe(h24);
    expect(formatClock(hour, minute, "12h")).toBe(h12);
  });

  it.each([
    ["07:00", "7:00", "7:00 AM"],
    ["18:3", "18:03", "6:03 PM"],
    ["18", "18:00", "6:00 PM"],
    ["18:xx", "18:00", "6:00 PM"],
    ["ab:30", "ab:30", "ab:30"],
    ["", "", ""],
  ])("formatTimeOfDay(%j)", (text, h24, h12) => {
    expect(formatTimeOfDay(text, "24h")).toBe(h24);
    expect(formatTimeOfDay(text, "12h")).toBe(h12);
  });

  it.each([
    [0, "0:00", "12 AM"],
    [7, "7:00", "7 AM"],
    [12, "12:00", "12 PM"],
    [19, "19:00", "7 PM"],
  ])("formatHourLabel(%i)", (hour, h24, h12) => {
    expect(formatHourLabel(hour, "24h")).toBe(h24);
    expect(formatHourLabel(hour, "12h")).toBe(h12);
  });

  it("formats an instant in local time", () => {
    const instant = new Date(2025, 5, 12, 21, 7).getTime();
    expect(formatInstantTime(instant, "24h")).toBe("21:07");
    expect(formatInstantTime(instant, "12h")).toBe("9:07 PM");
  });
});

describe("week helpers", () => {
  it("counts days and orders weekdays from either start", () => {
    expect([0, 1, 6].map((day) => daysSinceWeekStart(day as 0 | 1 | 6, 0))).toEqual([0, 1, 6]);
    expect([0, 1, 6].map((day) => daysSinceWeekStart(day as 0 | 1 | 6, 1))).toEqual([6, 0, 5]);
    expect(weekdayOrder(0)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(weekdayOrder(1)).toEqual([1, 2, 3, 4, 5, 6, 0]);
  });

  it("finds the local midnight that starts the week", () => {
    const sunday = new Date(2025, 5, 15, 8, 30).getTime(); // a Sunday
    expect(startOfWeek(sunday, 0)).toBe(new Date(2025, 5, 15).getTime());
    expect(startOfWeek(sunday, 1)).toBe(new Date(2025, 5, 9).getTime());
    expect(startOfWeek(new Date(2025, 5, 16, 0, 0).getTime(), 1)).toBe(new Date(2025, 5, 16).getTime());
  });
});
