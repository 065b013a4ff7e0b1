// The rules of the time field's suggestion list: the 96 quarter hours, which of them match what is
// typed, and what each key, press and pick does to the field.

import type { TimeOfDay } from "../../domain/records";
import { formatTimeOfDay, type TimeFormat } from "../../prefs";
import { timeOfMinutes } from "./localDates";
import { parseTypedTime } from "./parseTypedTime";

export interface TimeSuggestion {
  value: TimeOfDay;
  label: string;
}

export function timeSuggestions(format: TimeFormat): TimeSuggestion[] {
  return Array.from({ length: 96 }, (_, index) => {
    const value = timeOfMinutes(index * 15);
    return { value, label: formatTimeOfDay(value, format) };
  });
}

export function suggestionMatches(suggestion: TimeSuggestion, typed: string): boolean {
  const text = typed.toLowerCase().trim();
  const digits = text.replace(/\D/g, "");
  return (
    suggestion.label.toLowerCase().startsWith(text) ||
    suggestion.value.startsWith(text) ||
    (digits !== "" && suggestion.value.replace(":", "").startsWith(digits))
  );
}

export interface TimeFieldState {
  open: boolean;
  /** What the user typed since the field last showed its value; null when nothing was typed. */
  draft: string | null;
  /** Index into the shown list, -1 when it is empty. */
  highlight: number;
}

export const CLOSED_TIME_FIELD: TimeFieldState = { open: false, draft: null, highlight: -1 };

/** The list shown: every suggestion, or those matching the draft. */
export function shownSuggestions(all: readonly TimeSuggestion[], draft: string | null): TimeSuggestion[] {
  return draft === null ? [...all] : all.filter((suggestion) => suggestionMatches(suggestion, draft));
}

export type TimeFieldEvent =
  | { kind: "focus" }
  | { kind: "type"; text: string }
  | { kind: "down" }
  | { kind: "up" }
  | { kind: "enter" }
  | { kind: "escape" }
  | { kind: "outside" }
  | { kind: "pick"; value: TimeOfDay };

export interface TimeFieldOutcome {
  state: TimeFieldState;
  /** The new value, when the event sets one. */
  commit?: TimeOfDay;
  /** The field gives up the focus. */
  leave?: boolean;
}

/** The draft as a time, or nothing when it does not read as one (the value then stays). */
function applied(draft: string | null): TimeOfDay | undefined {
  return draft === null ? undefined : (parseTypedTime(draft) ?? undefined);
}

function withCommit(state: TimeFieldState, commit: TimeOfDay | undefined, leave = false): TimeFieldOutcome {
  const outcome: TimeFieldOutcome = { state };
  if (commit !== undefined) outcome.commit = commit;
  if (leave) outcome.leave = true;
  return outcome;
}

export function timeFieldStep(
  state: TimeFieldState,
  event: TimeFieldEvent,
  value: TimeOfDay,
  all: readonly TimeSuggestion[],
): TimeFieldOutcome {
  const shown = shownSuggestions(all, state.draft);
  switch (event.kind) {
    case "focus": {
      const current = all.findIndex((suggestion) => suggestion.value === value);
      return { state: { open: true, draft: null, highlight: current >= 0 ? current : 0 } };
    }
    case "type": {
      const matches = shownSuggestions(all, event.text);
      return { state: { open: true, draft: event.text, highlight: matches.length > 0 ? 0 : -1 } };
    }
    case "down":
    case "up": {
      if (!state.open || shown.length === 0) return { state: { ...state, open: true } };
      const step = event.kind === "down" ? 1 : -1;
      return { state: { ...state, highlight: Math.min(shown.length - 1, Math.max(0, state.highlight + step)) } };
    }
    case "enter": {
      const picked = state.open ? shown[state.highlight] : undefined;
      return withCommit(CLOSED_TIME_FIELD, picked ? picked.value : applied(state.draft), true);
    }
    case "escape":
      return { state: CLOSED_TIME_FIELD };
    case "outside":
      return withCommit(CLOSED_TIME_FIELD, applied(state.draft));
    case "pick":
      return withCommit(CLOSED_TIME_FIELD, event.value);
  }
}
