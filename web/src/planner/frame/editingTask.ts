import { useCallback, useState } from "react";
import type { Task } from "../../domain/records";

export interface EditingTaskState {
  editingTask: Task | null;
  /** The editor's identity: a new one for every opening, 0 while none is open. */
  modalKey: number;
  openTask(task: Task): void;
  closeTask(): void;
}

export function useEditingTaskState(): EditingTaskState {
  const [state, setState] = useState<{ task: Task | null; seq: number }>({ task: null, seq: 0 });
  const openTask = useCallback((task: Task) => setState((previous) => ({ task, seq: previous.seq + 1 })), []);
  const closeTask = useCallback(() => setState({ task: null, seq: 0 }), []);
  return { editingTask: state.task, modalKey: state.task ? state.seq : 0, openTask, closeTask };
}
