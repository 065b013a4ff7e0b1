// One month of days to pick from, in the week-start order of the preferences.

import { useState } from "react";
import type { DateText } from "../../domain/records";
import { localPreferences, usePreference } from "../../prefs";
import { ChevronIcon } from "./icons";
import { monthCells, monthHeading, monthPageOf, shiftMonth, weekdayHeadings, type MonthPage } from "./monthGrid";
import "./fields.css";

export interface MonthPickerProps {
  /** "YYYY-MM-DD", or empty when no day is chosen. */
  selected: DateText;
  today: DateText;
  onPick: (date: DateText) => void;
}

export function MonthPicker({ selected, today, onPick }: MonthPickerProps) {
  const weekStart = usePreference(localPreferences().weekStart);
  const [page, setPage] = useState<MonthPage>(() => monthPageOf(selected) ?? monthPageOf(today) ?? { year: 2000, month: 1 });
  const cells = monthCells(page, weekStart);
  return (
    <div className="month-picker" data-testid="month-picker">
      <div className="month-picker__head">
        <button type="button" className="month-picker__step" aria-label="前の月" title="前の月" onClick={() => setPage(shiftMonth(page, -1))}>
          <ChevronIcon direction="left" />
        </button>
        <span className="month-picker__heading">{monthHeading(page)}</span>
        <button type="button" className="month-picker__step" aria-label="次の月" title="次の月" onClick={() => setPage(shiftMonth(page, 1))}>
          <ChevronIcon direction="right" />
        </button>
      </div>
      <div className="month-picker__grid">
        {weekdayHeadings(weekStart).map((letter) => (
          <span key={letter} className="month-picker__weekday">
            {letter}
          </span>
        ))}
        {Array.from({ length: cells.blanks }, (_, index) => (
          <span key={`blank-${index}`} />
        ))}
        {cells.days.map((day) => {
          const classes = ["month-picker__day"];
          if (day === selected) classes.push("is-selected");
          if (day === today) classes.push("is-today");
          return (
            <button key={day} type="button" className={classes.join(" ")} data-date={day} aria-pressed={day === selected} onClick={() => onPick(day)}>
              {Number(day.slice(8))}
            </button>
          );
        })}
      </div>
    </div>
  );
}
