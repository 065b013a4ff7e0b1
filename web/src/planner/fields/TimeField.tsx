// A time typed or picked from the quarter hours, shown in the user's time format.

import { useEffect, useMemo, useRef, useState } from "react";
import type { TimeOfDay } from "../../domain/records";
import { formatTimeOfDay, localPreferences, usePreference } from "../../prefs";
import { isComposing } from "../../quick/form/keyboard";
import { Popover } from "./Popover";
import { CLOSED_TIME_FIELD, shownSuggestions, timeFieldStep, timeSuggestions, type TimeFieldEvent, type TimeFieldState } from "./timeField";
import "./fields.css";

const KEYS: Record<string, "down" | "up" | "enter" | "escape" | undefined> = { ArrowDown: "down", ArrowUp: "up", Enter: "enter", Escape: "escape" };

export interface TimeFieldProps {
  value: TimeOfDay;
  onChange: (value: TimeOfDay) => void;
  label: string;
  disabled?: boolean;
  testId?: string;
}

export function TimeField({ value, onChange, label, disabled = false, testId }: TimeFieldProps) {
  const format = usePreference(localPreferences().timeFormat);
  const all = useMemo(() => timeSuggestions(format), [format]);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<TimeFieldState>(CLOSED_TIME_FIELD);
  // The key handlers and the blur read the state of this very moment, not of the last drawing.
  const current = useRef(state);
  const valueRef = useRef(value);
  valueRef.current = value;
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;

  const send = (event: TimeFieldEvent) => {
    const outcome = timeFieldStep(current.current, event, valueRef.current, all);
    current.current = outcome.state;
    setState(outcome.state);
    if (outcome.commit !== undefined && outcome.commit !== valueRef.current) onChangeRef.current(outcome.commit);
    if (outcome.leave) input.current?.blur();
  };

  const shown = shownSuggestions(all, state.draft);
  useEffect(() => {
    if (!state.open) return;
    list.current?.querySelector<HTMLElement>(".is-highlighted")?.scrollIntoView({ block: "nearest" });
  }, [state.open, state.highlight, state.draft]);

  return (
    <>
      <input
        ref={input}
        type="text"
        className="time-field"
        aria-label={label}
        data-testid={testId}
        placeholder={format === "12h" ? "2:30 PM" : "14:30"}
        value={state.draft ?? (value ? formatTimeOfDay(value, format) : "")}
        disabled={disabled}
        autoComplete="off"
        onFocus={() => send({ kind: "focus" })}
        onBlur={() => send({ kind: "outside" })}
        onChange={(event) => send({ kind: "type", text: event.target.value })}
        onKeyDown={(event) => {
          if (isComposing(event)) return;
          const kind = KEYS[event.key];
          if (!kind || (kind === "escape" && !current.current.open)) return;
          event.preventDefault();
          // Escape closes only the list; Enter never reaches the form around the field.
          event.stopPropagation();
          send({ kind });
        }}
      />
      {state.open ? (
        <Popover anchor={input} onClose={() => input.current?.blur()} className="field-menu time-list" width={{ atLeast: 104 }} maxHeight={224} closeOnEscape={false}>
          <div ref={list} role="listbox" aria-label={label}>
            {shown.length === 0 ? <p className="time-list__empty">候補なし</p> : null}
            {shown.map((suggestion, index) => (
              <button
                key={suggestion.value}
                type="button"
                role="option"
                aria-selected={index === state.highlight}
                className={`field-menu__option${index === state.highlight ? " is-highlighted" : ""}`}
                // The field keeps the focus, so its blur does not count as a press outside.
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => {
                  send({ kind: "pick", value: suggestion.value });
                  input.current?.blur();
                }}
              >
                {suggestion.label}
              </button>
            ))}
          </div>
        </Popover>
      ) : null}
    </>
  );
}
