import { useCallback, useSyncExternalStore } from "react";
import type { ObservablePreference } from "./store";

/** The preference's stored value, redrawn whenever this or another document changes it. */
export function usePreference<T>(preference: ObservablePreference<T>): T {
  const subscribe = useCallback((onChange: () => void) => preference.observe(onChange), [preference]);
  const read = useCallback(() => preference.read(), [preference]);
  return useSyncExternalStore(subscribe, read, read);
}
