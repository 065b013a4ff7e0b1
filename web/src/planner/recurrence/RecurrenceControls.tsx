// How often something repeats: the frequency, the weekdays of a weekly rule, the day of a monthly
// one and the interval. The task editor and the time-block editor share it.

import type { Weekday } from "../../domain/records";
import { IntervalPicker } from "./IntervalPicker";
import { monthlyDayNote, type Frequency } from "./recurrenceRules";
import { WeekdayToggles } from "./WeekdayToggles";
import "./recurrence.css";

const FREQUENCIES: readonly { value: Frequency; label: string }[] = [
  { value: "none", label: "なし" },
  { value: "daily", label: "日ごと" },
  { value: "weekly", label: "週ごと" },
  { value: "monthly", label: "月ごと" },
];

export interface RecurrenceControlsProps {
  frequency: Frequency;
  onFrequency: (frequency: Frequency) => void;
  interval: number;
  onInterval: (interval: number) => void;
  weekdays: readonly Weekday[];
  onToggleWeekday: (day: Weekday) => void;
  /** The day of the month a monthly rule falls on, when known. */
  monthlyDay?: number;
  offerNone: boolean;
  disabled?: boolean;
}

export function RecurrenceControls(props: RecurrenceControlsProps) {
  const { frequency, interval, weekdays, monthlyDay, offerNone, disabled = false } = props;
  return (
    <div className="recurrence-controls">
      <div className="recurrence-controls__frequencies" role="group" aria-label="繰り返し">
        {FREQUENCIES.filter((choice) => offerNone || choice.value !== "none").map((choice) => (
          <button
            key={choice.value}
            type="button"
            className={`recurrence-controls__frequency${choice.value === frequency ? " is-active" : ""}`}
            aria-pressed={choice.value === frequency}
            disabled={disabled && choice.value !== "none"}
            onClick={() => props.onFrequency(choice.value)}
          >
            {choice.label}
          </button>
        ))}
      </div>
      {frequency === "weekly" ? <WeekdayToggles weekdays={weekdays} onToggle={props.onToggleWeekday} disabled={disabled} /> : null}
      {frequency === "monthly" && monthlyDay !== undefined ? <p className="recurrence-controls__note">{monthlyDayNote(monthlyDay)}</p> : null}
      {frequency !== "none" ? (
        <div className="recurrence-controls__interval">
          <span className="recurrence-controls__label">間隔</span>
          <IntervalPicker interval={interval} frequency={frequency} onChange={props.onInterval} disabled={disabled} />
        </div>
      ) : null}
    </div>
  );
}
