// A day without a time: a button showing it, an optional clear button, and a month to pick from.

import { useRef, useState } from "react";
import type { DateText } from "../../domain/records";
import { CalendarIcon, CrossIcon } from "./icons";
import { dateTextOf, shortDateLabel } from "./localDates";
import { MonthPicker } from "./MonthPicker";
import { Popover } from "./Popover";
import "./fields.css";

export interface DateOnlyFieldProps {
  value: DateText;
  onChange: (date: DateText) => void;
  placeholder?: string;
  /** Shown with a clear button (also its tooltip) while a date is set. */
  clearLabel?: string;
  disabled?: boolean;
  testId?: string;
}

export function DateOnlyField({ value, onChange, placeholder = "日付を選ぶ", clearLabel, disabled = false, testId }: DateOnlyFieldProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const today = dateTextOf(Date.now());
  return (
    <span className="date-only-field" data-testid={testId}>
      <button ref={button} type="button" className={`field-button${value ? "" : " is-empty"}`} disabled={disabled} aria-expanded={open} onClick={() => setOpen((previous) => !previous)}>
        <CalendarIcon />
        <span>{value ? shortDateLabel(value, today) : placeholder}</span>
      </button>
      {value && clearLabel ? (
        <button type="button" className="field-clear" aria-label={clearLabel} title={clearLabel} disabled={disabled} onClick={() => onChange("")}>
          <CrossIcon />
        </button>
      ) : null}
      {open ? (
        <Popover anchor={button} onClose={() => setOpen(false)} className="date-only-menu" width={288}>
          <MonthPicker
            selected={value}
            today={today}
            onPick={(date) => {
              setOpen(false);
              onChange(date);
            }}
          />
        </Popover>
      ) : null}
    </span>
  );
}
