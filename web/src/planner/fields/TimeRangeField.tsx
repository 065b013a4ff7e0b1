// Start and end of a timed draft, or the button that gives an all-day draft a time.

import { ClockIcon, CrossIcon } from "./icons";
import { TimeField } from "./TimeField";
import { endDaysLabel, MAX_END_DAYS, shownEndDays, type TimeRange } from "./timeRange";
import "./fields.css";

export type { TimeRange };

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
        onClick={() => onChange({ allDay: false, startTime: range.startTime || "09:00", endTime: range.endTime || "10:00", endDays: 0 })}
      >
        <ClockIcon />
        <span>時刻を追加</span>
      </button>
    );
  }
  // An end at or before the start on the same day runs past midnight: the day shows it.
  const endDays = shownEndDays(range);
  return (
    <span className="time-range">
      <TimeField label="開始時刻" testId="start-time" value={range.startTime} disabled={disabled} onChange={(startTime) => onChange({ ...range, startTime })} />
      <span className="time-range__dash">〜</span>
      {/* The end's day, so that a task of a day or more reads and edits as what it is. */}
      <select
        className="time-range__end-day"
        aria-label="終了日"
        data-testid="end-day"
        value={endDays}
        disabled={disabled}
        onChange={(event) => onChange({ ...range, endDays: Number(event.target.value) })}
      >
        {Array.from({ length: MAX_END_DAYS + 1 }, (_, days) => (
          <option key={days} value={days}>
            {endDaysLabel(days)}
          </option>
        ))}
      </select>
      <TimeField label="終了時刻" testId="end-time" value={range.endTime} disabled={disabled} onChange={(endTime) => onChange({ ...range, endTime })} />
      <button
        type="button"
        className="field-clear"
        aria-label="時刻をクリア（終日）"
        title="時刻をクリア（終日）"
        disabled={disabled}
        onClick={() => onChange({ allDay: true, startTime: "", endTime: "", endDays: 0 })}
      >
        <CrossIcon />
      </button>
    </span>
  );
}
