import type { ReactNode } from "react";
import type { Choice } from "./generalOptions";

/** One button per choice; the chosen one is pressed. */
export function Segmented<T extends string | number>({
  label,
  choices,
  value,
  onChoose,
  icons,
  disabled = false,
}: {
  label: string;
  choices: readonly Choice<T>[];
  value: T;
  onChoose: (value: T) => void;
  icons?: Partial<Record<T, ReactNode>>;
  disabled?: boolean;
}) {
  return (
    <div className="settings-segmented" role="group" aria-label={label}>
      {choices.map((choice) => (
        <button
          key={String(choice.value)}
          type="button"
          className={`settings-segmented__option${choice.value === value ? " is-active" : ""}`}
          aria-pressed={choice.value === value}
          disabled={disabled}
          onClick={() => onChoose(choice.value)}
        >
          {icons?.[choice.value]}
          {choice.label}
        </button>
      ))}
    </div>
  );
}
