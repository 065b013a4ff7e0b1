import { useMemo } from "react";
import { skip, useQuery } from "../backend/react";
import { boardSourceList, deriveBoard, EMPTY_BOARD, taskWindowRange, type Board } from "../domain/board";
import type { Instant, Task } from "../domain/records";

export interface BoardSourceState {
  board: Board;
  isLoading: boolean;
}

/**
 * The board of the live task list at `now` (the minute clock). With a visible date far enough back,
 * the tasks of the months around it are added from `tasks.window`.
 */
export function useBoardSource(now: Instant, visibleDate?: Instant): BoardSourceState {
  const range = taskWindowRange(visibleDate, now);
  const live = useQuery<Task[]>("tasks.list", {});
  const windowTasks = useQuery<Task[]>("tasks.window", range ? { from: range.from, to: range.to } : skip);
  return useMemo(
    () => (live ? { board: deriveBoard(boardSourceList(live, windowTasks), now), isLoading: false } : { board: EMPTY_BOARD, isLoading: true }),
    [live, windowTasks, now],
  );
}
