// The editor's date button: its menu offers the quick choices with their dates and a month to pick from.

import { useRef, useState, type ReactNode } from "react";
import type { DateText } from "../../domain/records";
import { CalendarIcon } from "./icons";
import { shortDateLabel } from "./localDates";
import { MonthPicker } from "./MonthPicker";
import { Popover } from "./Popover";
import "./fields.css";

export interface DateMenuChoice {
  key: string;
  label: string;
  date?: DateText;
  icon: ReactNode;
}

export interface DateMenuProps {
  value: DateText;
  today: DateText;
  choices: readonly DateMenuChoice[];
  onChoose: (choice: DateMenuChoice) => void;
  /** A day picked in the month; the time stays as it is. */
  onPickDate: (date: DateText) => void;
  disabled?: boolean;
}

export function DateMenu({ value, today, choices, onChoose, onPickDate, disabled = false }: DateMenuProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button
        ref={button}
        type="button"
        className={`field-button${value ? "" : " is-empty"}`}
        data-testid="date-menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((previous) => !previous)}
      >
        <CalendarIcon />
        <span>{value ? shortDateLabel(value, today) : "日付を選ぶ"}</span>
      </button>
      {open ? (
        <Popover anchor={button} onClose={() => setOpen(false)} className="date-menu" width={288} testId="date-menu-list" takeFocus>
          <div className="date-menu__choices" role="menu">
            {choices.map((choice) => (
              <button
                key={choice.key}
                type="button"
                role="menuitem"
                className="date-menu__choice"
                data-key={choice.key}
                onClick={() => {
                  setOpen(false);
                  onChoose(choice);
                }}
              >
                {choice.icon}
                <span className="date-menu__label">{choice.label}</span>
                {choice.date ? <span className="date-menu__date">{shortDateLabel(choice.date, today)}</span> : null}
              </button>
            ))}
          </div>
          <MonthPicker
            selected={value}
            today={today}
            onPick={(date) => {
              setOpen(false);
              onPickDate(date);
            }}
          />
        </Popover>
      ) : null}
    </>
  );
}
