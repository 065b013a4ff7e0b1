// Start and end of a timed draft, or the button that gives an all-day draft a time.

import type { TimeOfDay } from "../../domain/records";
import { ClockIcon, CrossIcon } from "./icons";
import { TimeField } from "./TimeField";
import "./fields.css";

export interface TimeRange {
  allDay: boolean;
  startTime: TimeOfDay;
  endTime: TimeOfDay;
}

export interface TimeRangeFieldProps {
  range: TimeRange;
  onChange: (range: TimeRange) => void;
  disabled?: boolean;
}

export function TimeRangeField({ range, onChange, disabled = false }: TimeRangeFieldProps) {
  if (range.allDay || range.startTime === "") {
    return (
      <button
        type="button"
        className="field-button is-empty"
        disabled={disabled}
        onClick={() => onChange({ allDay: false, startTime: range.startTime || "09:00", endTime: range.endTime || "10:00" })}
      >
        <ClockIcon />
        <span>時刻を追加</span>
      </button>
    );
  }
  return (
    <span className="time-range">
      <TimeField label="開始時刻" testId="start-time" value={range.startTime} disabled={disabled} onChange={(startTime) => onChange({ ...range, startTime })} />
      <span className="time-range__dash">〜</span>
      <TimeField label="終了時刻" testId="end-time" value={range.endTime} disabled={disabled} onChange={(endTime) => onChange({ ...range, endTime })} />
      <button
        type="button"
        className="field-clear"
        aria-label="時刻をクリア（終日）"
        title="時刻をクリア（終日）"
        disabled={disabled}
        onClick={() => onChange({ allDay: true, startTime: "", endTime: "" })}
      >
        <CrossIcon />
      </button>
    </span>
  );
}
