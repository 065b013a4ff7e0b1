// The editor's dialog: the task it was opened with, or after a switch (to a new continuation or a
// linked task) that task as the live list holds it; the editor is built afresh for each.

import { useEffect, useState } from "react";
import { skip, useQuery } from "../../backend/react";
import type { Id, Task } from "../../domain/records";
import { DialogBody, DialogFooter, DialogHeader, ModalDialog, useCloseDialog } from "../frame/ModalDialog";
import type { EditorMode } from "./editorRules";
import { TaskEditor } from "./TaskEditor";
import "./editor.css";

const NO_TASKS: Task[] = [];

export interface TaskEditorDialogProps {
  task: Task;
  onClose: () => void;
  /** Shows a task on the calendar; absent where the editor has no jump. */
  onReveal?: ((task: Task) => void) | undefined;
}

export function TaskEditorDialog({ task, onClose, onReveal }: TaskEditorDialogProps) {
  useMenuKeepsEscape();
  return (
    <ModalDialog onClose={onClose} boxClassName="task-editor-dialog" testId="task-editor">
      <EditorSwitch opened={task} onReveal={onReveal} />
    </ModalDialog>
  );
}

const OPEN_MENUS = ".modal-dialog .field-popover, .modal-dialog .category-menu";

/**
 * An Escape pressed while one of the editor's menus is open closes that menu only: the key's default
 * (the dialog's cancel) is refused before the menu's own handler, registered later, closes it.
 */
function useMenuKeepsEscape(): void {
  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape" && document.querySelector(OPEN_MENUS)) event.preventDefault();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, []);
}

interface Shown {
  id: Id;
  mode: EditorMode;
  /** 0 for the task as opened; one more for every switch. */
  switches: number;
  /** A continuation whose creation has not yet reached the live list. */
  creating: boolean;
}

function EditorSwitch({ opened, onReveal }: { opened: Task; onReveal: ((task: Task) => void) | undefined }) {
  const list = useQuery<Task[]>("tasks.list", {});
  const [shown, setShown] = useState<Shown>({ id: opened._id, mode: "edit", switches: 0, creating: false });
  const live = list?.find((candidate) => candidate._id === shown.id);
  const task = shown.switches === 0 ? opened : live;
  const answer = useQuery<Task | null>("tasks.get", task ? { id: task._id } : skip);
  const notes = answer === undefined ? undefined : (answer?.notes ?? "");

  useEffect(() => {
    if (shown.creating && live) setShown((previous) => ({ ...previous, creating: false }));
  }, [shown.creating, live]);

  const switchTo = (id: Id, mode: EditorMode) => setShown((previous) => ({ id, mode, switches: previous.switches + 1, creating: mode === "continuation" }));

  if (!task) {
    if (shown.creating) return <Waiting text="続きを作成中…" />;
    if (list === undefined) return <Waiting text="読み込み中…" />;
    return <Missing />;
  }
  return (
    <TaskEditor
      key={`${shown.switches}:${shown.id}`}
      task={task}
      notes={notes}
      mode={shown.mode}
      allTasks={list ?? NO_TASKS}
      onReveal={onReveal}
      onContinued={(id) => switchTo(id, "continuation")}
      onOpenTask={(id) => switchTo(id, "edit")}
    />
  );
}

function Waiting({ text }: { text: string }) {
  return (
    <DialogBody>
      <p className="task-editor__waiting" role="status">
        {text}
      </p>
    </DialogBody>
  );
}

function Missing() {
  const close = useCloseDialog();
  return (
    <>
      <DialogHeader title="タスクを編集" />
      <DialogBody>
        <p className="task-editor__waiting">タスクが見つかりません（削除された可能性があります）</p>
      </DialogBody>
      <DialogFooter>
        <button type="button" className="settings-button" onClick={close}>
          閉じる
        </button>
      </DialogFooter>
    </>
  );
}
