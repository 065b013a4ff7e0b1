// Seven round buttons, one per weekday, in the week-start order of the preferences.

import type { Weekday } from "../../domain/records";
import { localPreferences, usePreference, weekdayOrder } from "../../prefs";
import { weekdayLetter } from "../fields/localDates";
import "./recurrence.css";

export function WeekdayToggles({ weekdays, onToggle, disabled = false }: { weekdays: readonly Weekday[]; onToggle: (day: Weekday) => void; disabled?: boolean }) {
  const weekStart = usePreference(localPreferences().weekStart);
  return (
    <div className="weekday-toggles" role="group" aria-label="曜日">
      {weekdayOrder(weekStart).map((day) => {
        const on = weekdays.includes(day);
        return (
          <button key={day} type="button" className={`weekday-toggle${on ? " is-on" : ""}`} aria-pressed={on} disabled={disabled} onClick={() => onToggle(day)}>
            {weekdayLetter(day)}
          </button>
        );
      })}
    </div>
  );
}
