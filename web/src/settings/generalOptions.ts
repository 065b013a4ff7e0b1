// The choices of the "一般" page, each the value its preference stores.

import type { ThemePreference, TimeFormat, WeekStart } from "../prefs";

export interface Choice<T> {
  value: T;
  label: string;
}

export const THEME_CHOICES: readonly Choice<ThemePreference>[] = [
  { value: "system", label: "システム" },
  { value: "light", label: "ライト" },
  { value: "dark", label: "ダーク" },
];

export const TIME_FORMAT_CHOICES: readonly Choice<TimeFormat>[] = [
  { value: "24h", label: "24時間 (14:30)" },
  { value: "12h", label: "AM/PM (2:30 PM)" },
];

export const WEEK_START_CHOICES: readonly Choice<WeekStart>[] = [
  { value: 0, label: "日曜" },
  { value: 1, label: "月曜" },
];
