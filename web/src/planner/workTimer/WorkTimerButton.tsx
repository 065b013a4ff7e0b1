// The "開始" / "停止" control that every place showing a task offers.

import "./work-timer.css";

const svg = { viewBox: "0 0 16 16", width: 12, height: 12, "aria-hidden": true } as const;

export const StartIcon = () => (
  <svg {...svg}>
    <path d="M5 3.2v9.6L12.6 8z" fill="currentColor" />
  </svg>
);

export const StopIcon = () => (
  <svg {...svg}>
    <rect x="4" y="4" width="8" height="8" rx="1.2" fill="currentColor" />
  </svg>
);

export function timerLabel(running: boolean): string {
  return running ? "停止" : "開始";
}

export interface WorkTimerButtonProps {
  running: boolean;
  onStart(): void;
  onStop(): void;
  /** With its word beside the icon (the editor); the rows and items show the icon alone. */
  withText?: boolean;
  className?: string;
  disabled?: boolean;
  /** Keeps the press from the item under it, whose own press starts a move. */
  stopPress?: boolean;
}

export function WorkTimerButton({ running, onStart, onStop, withText = false, className = "", disabled = false, stopPress = false }: WorkTimerButtonProps) {
  const label = timerLabel(running);
  return (
    <button
      type="button"
      className={`work-timer-button${running ? " is-running" : ""}${withText ? " has-text" : ""} ${className}`.trimEnd()}
      aria-label={withText ? undefined : label}
      title={label}
      data-testid="work-timer"
      data-no-drag=""
      disabled={disabled}
      onPointerDown={stopPress ? (event) => event.stopPropagation() : undefined}
      // A row's own click opens the task; this one only starts or stops.
      onClick={(event) => {
        event.stopPropagation();
        if (running) onStop();
        else onStart();
      }}
    >
      {running ? <StopIcon /> : <StartIcon />}
      {withText ? <span>{label}</span> : null}
    </button>
  );
}
