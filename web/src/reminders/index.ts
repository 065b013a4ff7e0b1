export { migrateLegacyReminders } from "./migration";
export { ReminderSchedulers, documentNotifications } from "./Reminders";
export { ensureNotificationPermission } from "./notifications";
export { useReminderPreferences } from "./reminderPreferences";
