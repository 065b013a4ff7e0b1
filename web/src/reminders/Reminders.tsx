// The two schedulers of a signed-in user, mounted beside the main view. Unmounting (sign-out)
// cancels their timers, drops the fired keys and ends the click subscription.

import { useEffect, useMemo, useState } from "react";
import { useQuery } from "../backend/react";
import type { Task } from "../domain/records";
import { useWorkSpans } from "../domainReact/useWorkSpans";
import { formatInstantTime, localPreferences, usePreference } from "../prefs";
import { shellBridge } from "../shell/bridge";
import { DailyReviewScheduler } from "./dailyReviewScheduler";
import { systemTimeZone } from "./nextReview";
import {
  ensureNotificationPermission,
  postNotification,
  shellMainWindow,
  shellNotifications,
  subscribeNotificationClicks,
  type NotificationService,
} from "./notifications";
import { useReminderEvents } from "./reminderEvents";
import { useReminderPreferences, useSeedNotificationPreferences } from "./reminderPreferences";
import { TaskReminderScheduler, type ReminderPoster } from "./taskReminderScheduler";
import { systemClock } from "./timers";

let documentService: NotificationService | undefined;

/** This document's notification service (the shell injects its bridge before any script). */
export function documentNotifications(): NotificationService {
  documentService ??= shellNotifications(shellBridge());
  return documentService;
}

function poster(service: NotificationService): ReminderPoster {
  return {
    ensurePermission: () => void ensureNotificationPermission(service),
    post: (title, body) => postNotification(service, title, body),
  };
}

function TaskReminders() {
  const { taskNotify } = useReminderPreferences();
  const timeFormat = usePreference(localPreferences().timeFormat);
  const tasks = useQuery<Task[]>("tasks.list", {});
  const events = useReminderEvents(taskNotify.gcalEnabled);
  const { running: span } = useWorkSpans();
  const running = useMemo(() => (span ? { spanId: span._id, taskId: span.taskId, startedAt: span.startedAt } : undefined), [span]);
  const [scheduler] = useState(() => new TaskReminderScheduler(systemClock, poster(documentNotifications())));
  const formatTime = useMemo(() => (instant: number) => formatInstantTime(instant, timeFormat), [timeFormat]);

  useEffect(() => subscribeNotificationClicks(documentNotifications(), shellMainWindow(shellBridge())), []);
  useEffect(() => {
    scheduler.restart({ settings: taskNotify, tasks, events, formatTime, running });
    return () => scheduler.stop();
  }, [scheduler, taskNotify, tasks, events, formatTime, running]);
  return null;
}

function DailyReview() {
  const { dailyReview } = useReminderPreferences();
  const [scheduler] = useState(() => new DailyReviewScheduler(systemClock, poster(documentNotifications()), systemTimeZone));
  useEffect(() => {
    scheduler.restart(dailyReview);
    return () => scheduler.stop();
  }, [scheduler, dailyReview]);
  return null;
}

export function ReminderSchedulers() {
  useSeedNotificationPreferences();
  return (
    <>
      <TaskReminders />
      <DailyReview />
    </>
  );
}
