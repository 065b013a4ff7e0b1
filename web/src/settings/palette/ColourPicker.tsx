// Choosing a colour of the palette: a family, then one of its shades.

import type { Colour } from "../../domain/records";
import { familyOf, middleShade, PALETTE } from "./palette";
import "./palette.css";

export interface ColourPickerProps {
  value: Colour;
  onChange: (value: Colour) => void;
  disabled?: boolean;
}

export function ColourPicker({ value, onChange, disabled = false }: ColourPickerProps) {
  // Derived from the value alone, so a value set from outside shows its own family.
  const selected = familyOf(value);
  const current = value.toLowerCase();
  return (
    <div className="colour-picker">
      <div className="colour-picker__families" role="group" aria-label="色の系統">
        {PALETTE.map((family) => (
          <button
            key={family.name}
            type="button"
            className={`colour-picker__family${family === selected ? " is-active" : ""}`}
            aria-pressed={family === selected}
            disabled={disabled}
            onClick={() => onChange(middleShade(family))}
          >
            <span className="colour-picker__dot" style={{ backgroundColor: middleShade(family) }} />
            {family.name}
          </button>
        ))}
      </div>
      <div className="colour-picker__shades" role="group" aria-label="色">
        {selected.shades.map((shade) => (
          <button
            key={shade}
            type="button"
            className={`colour-picker__shade${shade === current ? " is-current" : ""}`}
            style={{ backgroundColor: shade }}
            aria-label={shade}
            aria-pressed={shade === current}
            disabled={disabled}
            onClick={() => onChange(shade)}
          >
            {shade === current ? (
              <svg viewBox="0 0 16 16" aria-hidden="true">
                <path d="M3.5 8.5l3 3 6-7" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
              </svg>
            ) : null}
          </button>
        ))}
      </div>
    </div>
  );
}
