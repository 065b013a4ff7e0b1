// The per-machine preference store: text values in web storage under "moradune." keys.
// Every preference reads through its own normaliser, so any stored text reads as a valid value.

import type { TimeOfDay } from "../domain/records";

/** The part of web storage the preferences use. */
export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** Where the preferences live: the storage, and the window that carries change events. */
export interface PreferenceEnvironment {
  storage: TextStorage;
  target: EventTarget;
}

export interface Preference<T> {
  readonly key: string;
  read(): T;
  write(value: T): void;
}

export interface ObservablePreference<T> extends Preference<T> {
  readonly event: string;
  /** Calls back on this document's change event and on other documents' storage notices; answers the unsubscribe. */
  observe(callback: () => void): () => void;
}

/** How one preference turns stored text into a value and back; null text means "no entry". */
interface Codec<T> {
  decode(text: string | null): T;
  encode(value: T): string | null;
}

function safeRead(storage: TextStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    // Storage the platform refuses to open reads as empty.
    return null;
  }
}

function store(storage: TextStorage, key: string, text: string | null): void {
  if (text === null) storage.removeItem(key);
  else storage.setItem(key, text);
}

/** Calls back whenever another document of the origin changes `key` (or clears the storage). */
export function observeStorageKey(target: EventTarget, key: string, callback: () => void): () => void {
  const onStorage = (event: Event) => {
    const changed = (event as StorageEvent).key;
    if (changed === key || changed === null) callback();
  };
  target.addEventListener("storage", onStorage);
  return () => target.removeEventListener("storage", onStorage);
}

function textPreference<T>(env: PreferenceEnvironment, key: string, codec: Codec<T>): Preference<T> {
  return {
    key,
    read: () => codec.decode(safeRead(env.storage, key)),
    write: (value) => store(env.storage, key, codec.encode(value)),
  };
}

function observable<T>(env: PreferenceEnvironment, pref: Preference<T>, event: string): ObservablePreference<T> {
  return {
    key: pref.key,
    event,
    read: pref.read,
    write(value) {
      pref.write(value);
      env.target.dispatchEvent(new Event(event));
    },
    observe(callback) {
      env.target.addEventListener(event, callback);
      const stopStorage = observeStorageKey(env.target, pref.key, callback);
      return () => {
        env.target.removeEventListener(event, callback);
        stopStorage();
      };
    },
  };
}

/** JSON values keep their last parsed record while the stored text stays the same. */
function jsonCodec<T>(normalise: (parsed: unknown) => T, encodeValue: (value: T) => unknown = (value) => value): Codec<T> {
  let lastText: string | null | undefined;
  let lastValue: T | undefined;
  return {
    decode(text) {
      if (lastText !== undefined && text === lastText) return lastValue as T;
      let parsed: unknown;
      try {
        parsed = text === null ? undefined : JSON.parse(text);
      } catch {
        parsed = undefined;
      }
      lastText = text;
      lastValue = normalise(parsed);
      return lastValue;
    },
    encode: (value) => JSON.stringify(encodeValue(value)),
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Number(text) for a stored text; absent keys give NaN. */
function storedNumber(text: string | null): number {
  return text === null || text.trim() === "" ? Number.NaN : Number(text);
}

/** A width the user chose, or null where none is stored (or the stored one is out of bounds). */
function chosenWidthCodec(min: number, max: number): Codec<number | null> {
  return {
    decode(text) {
      const value = storedNumber(text);
      return value >= min && value <= max ? value : null;
    },
    encode: (value) => (value === null ? null : String(Math.round(value))),
  };
}

function widthCodec(min: number, max: number, fallback: number): Codec<number> {
  return {
    decode(text) {
      const value = storedNumber(text);
      return value >= min && value <= max ? value : fallback;
    },
    encode: (value) => String(Math.round(value)),
  };
}

/** The calendar's inner ring of actual time: "auto" shows it once any span exists. */
export type ActualRingChoice = "auto" | "on" | "off";

/** Whether the inner ring shows, by the choice and whether any work span exists. */
export function showsActualRing(choice: ActualRingChoice, anySpan: boolean): boolean {
  return choice === "on" || (choice === "auto" && anySpan);
}

export type ThemePreference = "system" | "light" | "dark";
export type TimeFormat = "24h" | "12h";
export type WeekStart = 0 | 1;
export type SettingsPage = "general" | "tasks" | "notifications" | "googleCalendar" | "account";

export const SETTINGS_PAGES: readonly SettingsPage[] = ["general", "tasks", "notifications", "googleCalendar", "account"];
export const REMINDER_LEADS = [0, 5, 10, 15, 30] as const;

export interface TaskReminderSettings {
  startEnabled: boolean;
  startBeforeMin: number;
  endEnabled: boolean;
  /** A running task that passes its planned length. */
  overrunEnabled: boolean;
  includeBlocks: boolean;
  gcalEnabled: boolean;
}

export interface DailyReviewSettings {
  enabled: boolean;
  timeOfDay: TimeOfDay;
  skipWeekends: boolean;
}

export const DEFAULT_TASK_REMINDERS: TaskReminderSettings = Object.freeze({
  startEnabled: true,
  startBeforeMin: 5,
  endEnabled: true,
  overrunEnabled: true,
  includeBlocks: false,
  gcalEnabled: false,
});

export const DEFAULT_DAILY_REVIEW: DailyReviewSettings = Object.freeze({
  enabled: false,
  timeOfDay: "18:00",
  skipWeekends: false,
});

export function normaliseTaskReminders(value: unknown): TaskReminderSettings {
  if (!isRecord(value)) return DEFAULT_TASK_REMINDERS;
  const lead = Number(value.startBeforeMin);
  return {
    startEnabled: value.startEnabled !== false,
    startBeforeMin: (REMINDER_LEADS as readonly number[]).includes(lead) ? lead : 5,
    endEnabled: value.endEnabled !== false,
    overrunEnabled: value.overrunEnabled !== false,
    includeBlocks: value.includeBlocks === true,
    gcalEnabled: value.gcalEnabled === true,
  };
}

export function normaliseDailyReview(value: unknown): DailyReviewSettings {
  if (!isRecord(value)) return DEFAULT_DAILY_REVIEW;
  const time = value.timeOfDay;
  return {
    enabled: value.enabled === true,
    timeOfDay: typeof time === "string" && /^\d\d:\d\d$/.test(time) ? time : "18:00",
    skipWeekends: value.skipWeekends === true,
  };
}

function normaliseKeyList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

const themeCodec: Codec<ThemePreference> = {
  decode: (text) => (text === "light" || text === "dark" ? text : "system"),
  encode: (value) => (value === "system" ? null : value),
};

const timeFormatCodec: Codec<TimeFormat> = {
  decode: (text) => (text === "12h" ? "12h" : "24h"),
  encode: (value) => (value === "12h" ? "12h" : null),
};

const weekStartCodec: Codec<WeekStart> = {
  decode: (text) => (storedNumber(text) === 1 ? 1 : 0),
  encode: (value) => (value === 1 ? "1" : null),
};

const soundCodec: Codec<boolean> = {
  decode: (text) => text !== "off",
  encode: (on) => (on ? null : "off"),
};

const settingsPageCodec: Codec<SettingsPage> = {
  decode: (text) => (SETTINGS_PAGES as readonly (string | null)[]).includes(text) ? (text as SettingsPage) : "general",
  encode: (value) => value,
};

const flagCodec: Codec<boolean> = {
  decode: (text) => text === "1",
  encode: (on) => (on ? "1" : "0"),
};

const actualRingCodec: Codec<ActualRingChoice> = {
  decode: (text) => (text === "1" ? "on" : text === "0" ? "off" : "auto"),
  encode: (value) => (value === "on" ? "1" : value === "off" ? "0" : null),
};

const rawCodec: Codec<string | null> = { decode: (text) => text, encode: (text) => text };

/** Every per-machine preference, bound to one storage and one window. */
export class LocalPreferences {
  readonly theme: Preference<ThemePreference>;
  readonly timeFormat: ObservablePreference<TimeFormat>;
  readonly weekStart: ObservablePreference<WeekStart>;
  readonly sound: ObservablePreference<boolean>;
  readonly actualRing: ObservablePreference<ActualRingChoice>;
  readonly settingsPage: Preference<SettingsPage>;
  readonly taskNotify: ObservablePreference<TaskReminderSettings>;
  readonly dailyReview: ObservablePreference<DailyReviewSettings>;
  /** The older reminder list, kept as its raw text: it is read once and removed (write null). */
  readonly legacyReminders: Preference<string | null>;
  readonly sidebarCollapsed: Preference<boolean>;
  /** Null: the columns share the panel between whole days. */
  readonly dayColWidth: Preference<number | null>;
  readonly inboxWidth: Preference<number>;
  readonly inboxCollapsedCats: Preference<string[]>;

  constructor(readonly env: PreferenceEnvironment) {
    const text = <T,>(key: string, codec: Codec<T>) => textPreference(env, key, codec);
    const watched = <T,>(key: string, codec: Codec<T>, event: string) => observable(env, text(key, codec), event);
    this.theme = text("moradune.theme", themeCodec);
    this.timeFormat = watched("moradune.timeFormat", timeFormatCodec, "moradune:timeformat-changed");
    this.weekStart = watched("moradune.weekStart", weekStartCodec, "moradune:weekstart-changed");
    this.sound = watched("moradune.sound", soundCodec, "moradune:sound-changed");
    this.actualRing = watched("moradune.actualRing", actualRingCodec, "moradune:actualring-changed");
    this.settingsPage = text("moradune.settingsPage", settingsPageCodec);
    this.taskNotify = watched("moradune.taskNotify", jsonCodec(normaliseTaskReminders), "moradune:tasknotify-changed");
    this.dailyReview = watched(
      "moradune.dailyReview",
      jsonCodec(normaliseDailyReview, normaliseDailyReview),
      "moradune:daily-review-changed",
    );
    this.legacyReminders = text("moradune.reminders", rawCodec);
    this.sidebarCollapsed = text("moradune.sidebarCollapsed", flagCodec);
    this.dayColWidth = text("moradune.dayColWidth", chosenWidthCodec(100, 400));
    this.inboxWidth = text("moradune.inboxWidth", widthCodec(200, 560, 320));
    this.inboxCollapsedCats = text("moradune.inboxCollapsedCats", jsonCodec(normaliseKeyList));
  }
}

let documentPreferences: LocalPreferences | undefined;

/** This document's preferences, over its web storage. */
export function localPreferences(): LocalPreferences {
  documentPreferences ??= new LocalPreferences({ storage: window.localStorage, target: window });
  return documentPreferences;
}
