// The recurrence section's state and its rules: what a rule loads into it, when it is valid, the
// interval limits and texts, and the rule fields a save sends.

import type { DateText, Instant, RecurrenceFrequency, RecurringRule, Task, Weekday } from "../../domain/records";
import { dateTextOf, localInstant, weekdayOf } from "../fields/localDates";

export type Frequency = "none" | RecurrenceFrequency;

export interface RecurrenceState {
  frequency: Frequency;
  interval: number;
  weekdays: Weekday[];
  /** "YYYY-MM-DD", or empty for no end. */
  endDate: DateText;
}

export function initialRecurrence(task: Pick<Task, "recurringTaskId" | "scheduledStart">, today: DateText): RecurrenceState {
  const weekday = task.scheduledStart !== undefined ? (new Date(task.scheduledStart).getDay() as Weekday) : (weekdayOf(today) ?? 0);
  return { frequency: task.recurringTaskId !== undefined ? "daily" : "none", interval: 1, weekdays: [weekday], endDate: "" };
}

export function withLoadedRule(state: RecurrenceState, rule: RecurringRule): RecurrenceState {
  return {
    frequency: rule.freq,
    interval: rule.interval ?? 1,
    weekdays: rule.weekdays && rule.weekdays.length > 0 ? [...rule.weekdays] : state.weekdays,
    endDate: rule.endDate !== undefined ? dateTextOf(rule.endDate) : "",
  };
}

export function intervalLimit(frequency: Frequency): number {
  return frequency === "monthly" ? 12 : 30;
}

/** "月ごと" takes at most 12 months: a larger interval comes down to 12 first. */
export function chooseFrequency(state: RecurrenceState, frequency: Frequency): RecurrenceState {
  const interval = frequency === "monthly" ? Math.min(state.interval, 12) : state.interval;
  return { ...state, frequency, interval };
}

/** Turns `day` off when it is on, else adds it, keeping the list sorted. */
export function toggleWeekday(weekdays: readonly Weekday[], day: Weekday): Weekday[] {
  return weekdays.includes(day) ? weekdays.filter((other) => other !== day) : [...weekdays, day].sort((a, b) => a - b);
}

export function isRecurrenceValid(state: RecurrenceState, hasDate: boolean): boolean {
  if (state.frequency === "none") return true;
  return hasDate && state.interval >= 1 && (state.frequency !== "weekly" || state.weekdays.length > 0);
}

const UNITS: Record<RecurrenceFrequency, string> = { daily: "日", weekly: "週", monthly: "か月" };

export function intervalLabel(interval: number, frequency: RecurrenceFrequency): string {
  return `${interval}${UNITS[frequency]}ごと`;
}

export function monthlyDayNote(day: number): string {
  return `${day}日に繰り返します${day > 28 ? "（その日が無い月は月末）" : ""}`;
}

export type RuleFields = {
  freq: RecurrenceFrequency;
  interval?: number;
  weekdays?: Weekday[];
  endDate?: Instant;
};

/** How often and until when, as the backend takes it; interval only above 1, weekdays only weekly. */
export function ruleFields(state: RecurrenceState & { frequency: RecurrenceFrequency }): RuleFields {
  const fields: RuleFields = { freq: state.frequency };
  const interval = Math.round(state.interval);
  if (interval > 1) fields.interval = interval;
  if (state.frequency === "weekly") fields.weekdays = [...state.weekdays];
  const endMidnight = state.endDate === "" ? null : localInstant(state.endDate);
  if (endMidnight !== null) fields.endDate = endMidnight + 86_400_000 - 1;
  return fields;
}
