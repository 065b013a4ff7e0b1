// Where the reminder settings come from: this machine's records until the backend's shared record
// exists, then the backend's fields over the local ones. Pure rules plus the one accessor hook.

import { useCallback, useEffect, useMemo, useRef } from "react";
import type { JsonValue } from "../backend/protocol";
import { useMutation, useQuery } from "../backend/react";
import type { NotificationPreferences } from "../domain/records";
import { localPreferences, normaliseDailyReview, usePreference, type DailyReviewSettings, type TaskReminderSettings } from "../prefs";

export const PREFERENCES_QUERY = "notificationPreferences.get";
const SAVE_MUTATION = "notificationPreferences.save";

/** The save's arguments, spelled out as plain object types so that they pass as call arguments. */
export type SaveArgs = {
  dailyReview: { enabled: boolean; timeOfDay: string; skipWeekends: boolean };
  taskNotify: { enabled: boolean; leadMin: number; includeBlocks: boolean };
};

export interface EffectiveReminderSettings {
  dailyReview: DailyReviewSettings;
  taskNotify: TaskReminderSettings;
}

/** The shared part of the task settings; `endEnabled`, `overrunEnabled` and `gcalEnabled` stay on this machine. */
export function sharedTaskNotify(settings: TaskReminderSettings): SaveArgs["taskNotify"] {
  return {
    enabled: settings.startEnabled,
    leadMin: settings.startBeforeMin,
    includeBlocks: settings.includeBlocks,
  };
}

/** `backend` is undefined while the query loads and null when the user has never saved any. */
export function effectiveReminderSettings(
  local: EffectiveReminderSettings,
  backend: NotificationPreferences | null | undefined,
): EffectiveReminderSettings {
  if (!backend) return local;
  return {
    dailyReview: backend.dailyReview,
    taskNotify: {
      ...local.taskNotify,
      startEnabled: backend.taskNotify.enabled,
      startBeforeMin: backend.taskNotify.leadMin,
      includeBlocks: backend.taskNotify.includeBlocks,
    },
  };
}

export interface ReminderPreferences extends EffectiveReminderSettings {
  setDailyReview(settings: DailyReviewSettings): void;
  setTaskNotify(settings: TaskReminderSettings): void;
}

function useSave() {
  const save = useMutation<SaveArgs>(SAVE_MUTATION);
  return useMemo(
    () => save.withOptimisticUpdate((store, args) => store.setQuery(PREFERENCES_QUERY, {}, args as unknown as JsonValue)),
    [save],
  );
}

export function useReminderPreferences(): ReminderPreferences {
  const preferences = localPreferences();
  const localReview = usePreference(preferences.dailyReview);
  const localNotify = usePreference(preferences.taskNotify);
  const backend = useQuery<NotificationPreferences | null>(PREFERENCES_QUERY, {});
  const save = useSave();
  const effective = useMemo(
    () => effectiveReminderSettings({ dailyReview: localReview, taskNotify: localNotify }, backend),
    [localReview, localNotify, backend],
  );

  const setDailyReview = useCallback(
    (settings: DailyReviewSettings) => {
      preferences.dailyReview.write(settings);
      // A failed save is not reported: the local record already holds the new value.
      save({ dailyReview: { ...normaliseDailyReview(settings) }, taskNotify: sharedTaskNotify(effective.taskNotify) }).catch(() => undefined);
    },
    [preferences, save, effective],
  );
  const setTaskNotify = useCallback(
    (settings: TaskReminderSettings) => {
      preferences.taskNotify.write(settings);
      save({ dailyReview: { ...effective.dailyReview }, taskNotify: sharedTaskNotify(settings) }).catch(() => undefined);
    },
    [preferences, save, effective],
  );
  return useMemo(() => ({ ...effective, setDailyReview, setTaskNotify }), [effective, setDailyReview, setTaskNotify]);
}

/** A first machine seeds the backend with its local values, once per mount, when the backend has none. */
export function useSeedNotificationPreferences(): void {
  const preferences = localPreferences();
  const backend = useQuery<NotificationPreferences | null>(PREFERENCES_QUERY, {});
  const save = useSave();
  const seeded = useRef(false);
  useEffect(() => {
    if (backend !== null || seeded.current) return;
    seeded.current = true;
    save({ dailyReview: { ...preferences.dailyReview.read() }, taskNotify: sharedTaskNotify(preferences.taskNotify.read()) }).catch(() => undefined);
  }, [backend, preferences, save]);
}
