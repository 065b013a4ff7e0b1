// The records the backend sends. Optional fields are absent, never null.

/** Opaque backend identifier, compared only for equality. */
export type Id = string;
/** Whole milliseconds since the Unix epoch. */
export type Instant = number;
/** Whole minutes. */
export type Minutes = number;
/** The length used wherever a length is needed and a task has none. */
export const DEFAULT_DURATION_MIN: Minutes = 15;
/** "HH:MM", local time. */
export type TimeOfDay = string;
/** "YYYY-MM-DD". */
export type DateText = string;
/** "#" and six hexadecimal digits. */
export type Colour = string;
/** A name of the emoji catalogue, such as "spiral-calendar". */
export type EmojiName = string;
/** 0 = Sunday ... 6 = Saturday. */
export type Weekday = 0 | 1 | 2 | 3 | 4 | 5 | 6;

export type TaskStatus = "open" | "done" | "carried";

export interface Task {
  _id: Id;
  title: string;
  status: TaskStatus;
  /** "block" for a time-block occurrence; anything else, or absent, is an ordinary task. */
  kind?: string;
  /** Absent while the task waits in the inbox; the local midnight of its day when all-day. */
  scheduledStart?: Instant;
  durationMin?: Minutes;
  allDay?: true;
  categoryId?: Id;
  inboxOrder?: number;
  notes?: string;
  createdAt: Instant;
  updatedAt: Instant;
  completedAt?: Instant;
  continuedFromTaskId?: Id;
  continuedToTaskId?: Id;
  recurringTaskId?: Id;
  /** A time-block occurrence's colour. */
  color?: Colour;
  deletedAt?: Instant;
}

/** A stretch of time really spent on a task; an open span, still running, has no end. */
export interface WorkSpan {
  _id: Id;
  taskId: Id;
  startedAt: Instant;
  endedAt?: Instant;
  createdAt: Instant;
  updatedAt: Instant;
}

export interface Category {
  _id: Id;
  name: string;
  color: Colour;
  emoji?: EmojiName;
  emojiSvg?: string;
  order?: number;
  createdAt: Instant;
}

export type RecurrenceFrequency = "daily" | "weekly" | "monthly";

export interface RecurringRule {
  _id: Id;
  userId: Id;
  title: string;
  /** "block" for a time block; anything else, or absent, is a task recurrence. */
  kind?: string;
  color?: Colour;
  categoryId?: Id;
  notes?: string;
  /** "00:00" for an all-day task recurrence. */
  timeOfDay: TimeOfDay;
  /** 0 for an all-day task recurrence; 1 to 1440 for a time block. */
  durationMin: Minutes;
  allDay?: true;
  freq: RecurrenceFrequency;
  /** Absent means 1. */
  interval?: number;
  /** For "weekly", ascending. */
  weekdays?: Weekday[];
  startDate: Instant;
  /** The last millisecond of the last day. */
  endDate?: Instant;
  active: boolean;
  createdAt: Instant;
  updatedAt: Instant;
}

/** A recurring stretch of time that blocks the calendar; it has no category, notes or all-day form. */
export type TimeBlock = Omit<RecurringRule, "kind" | "categoryId" | "notes" | "allDay"> & { kind: "block" };

export type ReminderLead = 0 | 5 | 10 | 15 | 30;

export interface NotificationPreferences {
  dailyReview: {
    enabled: boolean;
    timeOfDay: TimeOfDay;
    /** Monday to Friday only. */
    skipWeekends: boolean;
  };
  taskNotify: {
    enabled: boolean;
    leadMin: ReminderLead;
    includeBlocks: boolean;
  };
}

export interface ConnectedCalendar {
  _id: Id;
  googleCalendarId: string;
  name: string;
  color: Colour;
  primary?: boolean;
  visible: boolean;
  displayName?: string;
  emoji?: EmojiName;
  emojiSvg?: string;
  displayColor?: Colour;
}

/** "connected", "reauth_required", or any other text for a synchronisation error. */
export type ConnectionStatus = "connected" | "reauth_required" | (string & {});

export interface GoogleConnection {
  _id: Id;
  googleEmail: string;
  status: ConnectionStatus;
  /** Changes whenever the backend has new data; compared only for equality. */
  revision: string | number;
  calendars: ConnectedCalendar[];
}

export interface CalendarOverview {
  maxAccounts: number;
  connections: GoogleConnection[];
}

interface GoogleEventBase {
  connectionId: Id;
  /** The calendar's `googleCalendarId`. */
  calendarId: string;
  eventId: string;
  title: string;
  /** "tentative" is drawn faded. */
  status?: string;
  htmlLink?: string;
  calendarName: string;
  calendarColor: Colour;
  /** Preferred over `calendarColor`. */
  eventColor?: Colour;
  calendarEmoji?: EmojiName;
  /** "publishedCalendar" for a calendar subscribed to by address; none for Google's. */
  provider?: string;
}

export interface TimedGoogleEvent extends GoogleEventBase {
  allDay: false;
  start: Instant;
  end: Instant;
}

export interface AllDayGoogleEvent extends GoogleEventBase {
  allDay: true;
  startDate: DateText;
  endDateExclusive: DateText;
}

export type GoogleEvent = TimedGoogleEvent | AllDayGoogleEvent;

/** A calendar whose events could not be read this time; the other calendars' events still came. */
export interface FailedCalendar {
  connectionId: Id;
  /** The connection's account: the Google e-mail address. */
  connectionName: string;
  /** The calendar's `googleCalendarId`, as in its events. */
  calendarId: string;
  calendarName: string;
  message: string;
  /** `provider` is "google" or "publishedCalendar". */
  details?: { provider?: string };
}

export interface VisibleEvents {
  events: GoogleEvent[];
  failedCalendars: FailedCalendar[];
}

export interface CompletionMark {
  at: Instant;
  categoryId?: Id;
}
