// The colour theme on the document's root: data-theme carries the theme's name and the
// stylesheet maps it to the tokens. The preference "system" follows the system appearance.

import { observeStorageKey, type LocalPreferences, type ThemePreference } from "./store";

export type ThemeName = "moradune-light" | "moradune-dark";

export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

export function themeName(preference: ThemePreference, systemDark: boolean): ThemeName {
  return preference === "dark" || (preference === "system" && systemDark) ? "moradune-dark" : "moradune-light";
}

/** What theme handling touches: the root element, the system appearance query and the preferences. */
export interface ThemeEnvironment {
  root: { setAttribute(name: string, value: string): void };
  darkScheme: Pick<MediaQueryList, "matches" | "addEventListener" | "removeEventListener">;
  preferences: LocalPreferences;
}

export function applyTheme(env: ThemeEnvironment): ThemeName {
  const name = themeName(env.preferences.theme.read(), env.darkScheme.matches);
  env.root.setAttribute("data-theme", name);
  return name;
}

/** Stores the choice and applies it here; other documents follow through the storage notice. */
export function writeTheme(env: ThemeEnvironment, preference: ThemePreference): void {
  env.preferences.theme.write(preference);
  applyTheme(env);
}

/** Applies the theme now and again whenever the system appearance or another document's choice changes. */
export function startThemeTracking(env: ThemeEnvironment): () => void {
  applyTheme(env);
  const onSystemChange = () => {
    if (env.preferences.theme.read() === "system") applyTheme(env);
  };
  env.darkScheme.addEventListener("change", onSystemChange);
  const stopStorage = observeStorageKey(env.preferences.env.target, env.preferences.theme.key, () => applyTheme(env));
  return () => {
    env.darkScheme.removeEventListener("change", onSystemChange);
    stopStorage();
  };
}

let documentTheme: ThemeEnvironment | undefined;

/** This document's theme environment. */
export function documentThemeEnvironment(preferences: LocalPreferences): ThemeEnvironment {
  documentTheme ??= {
    root: document.documentElement,
    darkScheme: window.matchMedia(DARK_SCHEME_QUERY),
    preferences,
  };
  return documentTheme;
}
