import { createContext, useCallback, useContext, useMemo, useState } from "react";
import type { Task } from "../../domain/records";

export interface EditingTaskState {
  editingTask: Task | null;
  /** The editor's identity: a new one for every opening, 0 while none is open. */
  modalKey: number;
  openTask(task: Task): void;
  closeTask(): void;
}

/** The frame's one editing state; the frame mounts the editor for it. */
export function useEditingTaskSource(): EditingTaskState {
  const [state, setState] = useState<{ task: Task | null; seq: number }>({ task: null, seq: 0 });
  const openTask = useCallback((task: Task) => setState((previous) => ({ task, seq: previous.seq + 1 })), []);
  const closeTask = useCallback(() => setState({ task: null, seq: 0 }), []);
  return useMemo(() => ({ editingTask: state.task, modalKey: state.task ? state.seq : 0, openTask, closeTask }), [state, openTask, closeTask]);
}

const EditingTaskContext = createContext<EditingTaskState | null>(null);

export const EditingTaskProvider = EditingTaskContext.Provider;

/** The editing state every view opens tasks through. */
export function useEditingTaskState(): EditingTaskState {
  const state = useContext(EditingTaskContext);
  if (!state) throw new Error("useEditingTaskState needs an EditingTaskProvider above it");
  return state;
}
