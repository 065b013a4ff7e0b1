// A menu button of the summary card: a labelled button and a list of choices, one of them checked.

import { useRef, useState, type ReactNode } from "react";
import { useDismiss } from "../fields/useDismiss";

export interface MenuChoice<K extends string | number> {
  key: K;
  label: string;
  icon?: ReactNode;
}

export function SummaryMenu<K extends string | number>({
  label,
  icon,
  current,
  choices,
  onChoose,
}: {
  label: string;
  icon: ReactNode;
  current: K;
  choices: readonly MenuChoice<K>[];
  onChoose(key: K): void;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useDismiss(open, [root], () => setOpen(false));

  const chosen = choices.find((choice) => choice.key === current);
  return (
    <div className="summary-menu" ref={root}>
      <button
        type="button"
        className="summary-menu__button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={`${label}: ${chosen?.label ?? ""}`}
        onClick={() => setOpen((value) => !value)}
      >
        {icon}
        <span>{chosen?.label ?? label}</span>
      </button>
      {open ? (
        <div className="summary-menu__list" role="menu" aria-label={label}>
          {choices.map((choice) => (
            <button
              key={choice.key}
              type="button"
              role="menuitemradio"
              aria-checked={choice.key === current}
              className="summary-menu__item"
              onClick={() => {
                setOpen(false);
                onChoose(choice.key);
              }}
            >
              <span className="summary-menu__icon">{choice.icon}</span>
              <span>{choice.label}</span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
