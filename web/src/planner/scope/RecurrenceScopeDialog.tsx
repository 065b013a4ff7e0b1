// Asks which occurrences of a repeating task a change on the calendar is for.

import type { Task } from "../../domain/records";
import { localPreferences, usePreference } from "../../prefs";
import { DialogBody, DialogHeader, ModalDialog, useCloseDialog } from "../frame/ModalDialog";
import { SCOPE_CHOICES, scopeChangeDescription, type OccurrenceChange, type RecurrenceScope } from "./scopeChange";
import "./scope-dialog.css";

export interface RecurrenceScopeDialogProps {
  task: Task;
  change: OccurrenceChange;
  onSelect: (scope: RecurrenceScope) => void;
  onClose: () => void;
}

export function RecurrenceScopeDialog({ task, change, onSelect, onClose }: RecurrenceScopeDialogProps) {
  return (
    <ModalDialog onClose={onClose} boxClassName="scope-dialog" testId="recurrence-scope-dialog">
      <DialogHeader title="繰り返しの予定を変更" />
      <ScopeChoices task={task} change={change} onSelect={onSelect} />
    </ModalDialog>
  );
}

function ScopeChoices({ task, change, onSelect }: Omit<RecurrenceScopeDialogProps, "onClose">) {
  const close = useCloseDialog();
  const format = usePreference(localPreferences().timeFormat);
  return (
    <DialogBody>
      <p className="scope-dialog__question">
        「{task.title}」は繰り返しの予定です。（{scopeChangeDescription(task, change, format)}）
        <br />
        どの範囲に反映しますか？
      </p>
      <div className="scope-dialog__choices">
        {SCOPE_CHOICES.map(({ scope, label }, index) => (
          <button
            key={scope}
            type="button"
            className={`scope-dialog__choice${index === 0 ? " is-primary" : ""}`}
            data-autofocus={index === 0 ? "" : undefined}
            onClick={() => {
              onSelect(scope);
              close();
            }}
          >
            {label}
          </button>
        ))}
        <button type="button" className="scope-dialog__cancel" onClick={close}>
          キャンセル
        </button>
      </div>
    </DialogBody>
  );
}
