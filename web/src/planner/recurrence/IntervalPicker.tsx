// "2週ごと": the interval button and its list of the intervals a frequency allows.

import { useLayoutEffect, useRef, useState } from "react";
import type { RecurrenceFrequency } from "../../domain/records";
import { Popover } from "../fields/Popover";
import "../fields/fields.css";
import { intervalLabel, intervalLimit } from "./recurrenceRules";
import "./recurrence.css";

export function IntervalPicker({
  interval,
  frequency,
  onChange,
  disabled = false,
}: {
  interval: number;
  frequency: RecurrenceFrequency;
  onChange: (interval: number) => void;
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);

  // The current value sits in the middle of the list when it opens.
  useLayoutEffect(() => {
    if (!open) return;
    const scroller = list.current?.parentElement;
    const current = list.current?.querySelector<HTMLElement>(".is-current");
    if (scroller && current) scroller.scrollTop = current.offsetTop - (scroller.clientHeight - current.offsetHeight) / 2;
  }, [open]);

  return (
    <>
      <button ref={button} type="button" className="interval-picker" data-testid="interval-picker" disabled={disabled} aria-expanded={open} onClick={() => setOpen((previous) => !previous)}>
        {intervalLabel(interval, frequency)}
      </button>
      {open ? (
        <Popover anchor={button} onClose={() => setOpen(false)} className="field-menu interval-menu" width={144} maxHeight={224}>
          <div ref={list} role="listbox" aria-label="間隔">
            {Array.from({ length: intervalLimit(frequency) }, (_, index) => index + 1).map((value) => (
              <button
                key={value}
                type="button"
                role="option"
                aria-selected={value === interval}
                className={`field-menu__option${value === interval ? " is-current" : ""}`}
                onClick={() => {
                  setOpen(false);
                  onChange(value);
                }}
              >
                {intervalLabel(value, frequency)}
              </button>
            ))}
          </div>
        </Popover>
      ) : null}
    </>
  );
}
