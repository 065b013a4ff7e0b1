// The footer of the category and time-block editors: delete with its confirmation, cancel and save.

import { useState } from "react";
import { DialogFooter, useCloseDialog } from "../planner/frame/ModalDialog";
import "./records.css";

export interface RecordDialogFooterProps {
  isNew: boolean;
  /** The delete button's tooltip, such as "カテゴリを削除". */
  deleteTitle: string;
  /** The question the confirmation asks. */
  confirmText: string;
  canSave: boolean;
  /** True while a save or a deletion runs. */
  busy: boolean;
  saving: boolean;
  onSave: () => void;
  onDelete: () => void;
}

export function RecordDialogFooter(props: RecordDialogFooterProps) {
  const { isNew, deleteTitle, confirmText, canSave, busy, saving } = props;
  const close = useCloseDialog();
  const [confirming, setConfirming] = useState(false);

  if (confirming) {
    return (
      <DialogFooter>
        <span className="record-dialog__question">{confirmText}</span>
        <button type="button" className="settings-button settings-button--danger" disabled={busy} onClick={props.onDelete}>
          削除
        </button>
        <button type="button" className="settings-button" disabled={busy} onClick={() => setConfirming(false)}>
          やめる
        </button>
      </DialogFooter>
    );
  }
  return (
    <DialogFooter>
      {isNew ? null : (
        <button type="button" className="settings-button settings-button--danger record-dialog__delete" title={deleteTitle} disabled={busy} onClick={() => setConfirming(true)}>
          削除
        </button>
      )}
      <button type="button" className="settings-button" disabled={busy} onClick={close}>
        キャンセル
      </button>
      <button type="button" className="settings-button settings-button--primary" disabled={!canSave || busy} onClick={props.onSave}>
        {saving ? "保存中…" : isNew ? "作成" : "保存"}
      </button>
    </DialogFooter>
  );
}
