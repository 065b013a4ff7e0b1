// A new task from the main window: the quick-add form in a dialog, optionally starting at a time.

import { useEffect, useRef, useState } from "react";
import { QuickAddView } from "../../quick/form/QuickAddView";
import { useQuickAddSubmitter } from "../../quick/form/useQuickAddSubmitter";
import { useShake } from "../../quick/form/useShake";
import { ModalDialog, useCloseDialog } from "../frame/ModalDialog";
import { newTaskPrefill } from "./newTaskPrefill";
import "./new-task-dialog.css";

export interface NewTaskDialogProps {
  /** Epoch ms the task starts at; without it the line starts empty. */
  at?: number;
  allDay?: boolean;
  onClose: () => void;
}

export function NewTaskDialog({ at, allDay = false, onClose }: NewTaskDialogProps) {
  return (
    <ModalDialog onClose={onClose} boxClassName="new-task-dialog" testId="new-task-dialog">
      <NewTaskContent at={at} allDay={allDay} />
    </ModalDialog>
  );
}

function NewTaskContent({ at, allDay }: { at: number | undefined; allDay: boolean }) {
  const close = useCloseDialog();
  const [now] = useState(() => at ?? Date.now());
  const [prefill] = useState(() => (at === undefined ? undefined : { text: newTaskPrefill(at, allDay) }));
  const submitter = useQuickAddSubmitter();
  const [shaking, shake] = useShake();
  const content = useRef<HTMLDivElement>(null);
  const escapeGuard = useRef<() => boolean>(() => false);

  // Escape belongs to the category list while it is open: the dialog's own cancel is refused then.
  useEffect(() => {
    const dialog = content.current?.closest("dialog");
    if (!dialog) return;
    const onCancel = (event: Event) => {
      if (!escapeGuard.current()) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    dialog.addEventListener("cancel", onCancel, true);
    return () => dialog.removeEventListener("cancel", onCancel, true);
  }, []);

  return (
    <div ref={content} className={`new-task-dialog__content${shaking ? " quick-shake" : ""}`}>
      <QuickAddView
        now={now}
        prefill={prefill}
        status={submitter.status}
        error={submitter.error}
        queued={submitter.queued}
        authPending={submitter.authPending}
        onSubmit={submitter.submit}
        onCannotSubmit={shake}
        onDone={close}
        escapeGuard={escapeGuard}
      />
    </div>
  );
}
