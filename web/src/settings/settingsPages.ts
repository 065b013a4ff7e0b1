// The pages of the settings dialog, in menu order. Only the pages that exist are listed: a stored
// id of any other page opens the first.

import type { SettingsPage } from "../prefs";

export interface SettingsPageEntry {
  id: SettingsPage;
  label: string;
}

export const SETTINGS_MENU: readonly SettingsPageEntry[] = [
  { id: "general", label: "一般" },
  { id: "tasks", label: "タスク" },
  { id: "notifications", label: "通知" },
  { id: "googleCalendar", label: "カレンダー" },
  { id: "account", label: "アカウント" },
];

export function openingPage(stored: string | null): SettingsPageEntry {
  return SETTINGS_MENU.find((page) => page.id === stored) ?? SETTINGS_MENU[0]!;
}
