// Pieces the category and time-block editors and their sections share.

import { useState, type ReactNode } from "react";
import { useCloseDialog } from "../planner/frame/ModalDialog";
import { PlusIcon } from "../planner/frame/icons";
import { isComposing } from "../quick/form/keyboard";
import { failureText } from "../session/sessionState";
import "./records.css";

export type RecordBusy = "saving" | "deleting" | null;

/** Runs a save or a deletion: the dialog closes on success, a failure stays open with its message. */
export function useRecordCall() {
  const close = useCloseDialog();
  const [busy, setBusy] = useState<RecordBusy>(null);
  const [error, setError] = useState<string | null>(null);

  const run = async (kind: "saving" | "deleting", call: () => Promise<unknown>) => {
    setBusy(kind);
    setError(null);
    try {
      await call();
    } catch (reason) {
      setError(failureText(reason));
      setBusy(null);
      return;
    }
    close();
  };
  return { busy, error, run };
}

/** The editor's name field beside its mark; Enter saves unless an input method is composing. */
export function RecordTitleRow(props: {
  mark: ReactNode;
  label: string;
  placeholder: string;
  value: string;
  maxLength: number;
  onChange: (value: string) => void;
  onEnter: () => void;
}) {
  return (
    <div className="record-dialog__title-row">
      {props.mark}
      <input
        className="record-dialog__name"
        data-autofocus=""
        aria-label={props.label}
        placeholder={props.placeholder}
        value={props.value}
        maxLength={props.maxLength}
        onChange={(event) => props.onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !isComposing(event)) {
            event.preventDefault();
            props.onEnter();
          }
        }}
      />
    </div>
  );
}

export function RecordField({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="record-dialog__field">
      <span className="record-dialog__label">{label}</span>
      {children}
    </div>
  );
}

export function AddRecordButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="settings-button" onClick={onClick}>
      <PlusIcon />
      {label}
    </button>
  );
}

/** A section's list while it loads, when it is empty, and with its rows. */
export function RecordList<T>(props: {
  records: readonly T[] | undefined;
  emptyText: string;
  testId: string;
  children: (record: T) => ReactNode;
}) {
  if (props.records === undefined) return <p className="settings-hint">読み込み中…</p>;
  if (props.records.length === 0) return <div className="record-list__empty">{props.emptyText}</div>;
  return (
    <ul className="record-list" data-testid={props.testId}>
      {props.records.map(props.children)}
    </ul>
  );
}
