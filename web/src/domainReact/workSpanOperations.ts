// Starting and stopping work on a task, and editing the spans it left. A start or a stop first
// changes the local span and task lists; a failed call undoes it.

import { useMemo } from "react";
import { useMutation } from "../backend/react";
import type { Id, Instant } from "../domain/records";
import { startLayer, stopLayer, type StartArgs, type StopArgs } from "../domain/workSpanOptimistic";

export type SpanUpdateArgs = { id: Id; startedAt: Instant; endedAt?: Instant };

export interface WorkSpanOperations {
  start(taskId: Id): Promise<void>;
  /** Ends the span only while `taskId` runs: a stop pressed for a task another device replaced stops nothing. */
  stop(taskId: Id): Promise<void>;
  update(args: SpanUpdateArgs): Promise<void>;
  remove(id: Id): Promise<void>;
}

const done = (): void => undefined;
let localSpans = 0;

export function useWorkSpanOperations(): WorkSpanOperations {
  const start = useMutation<StartArgs, Id>("workSpans.start");
  const stop = useMutation<StopArgs, Id | null>("workSpans.stop");
  const update = useMutation<SpanUpdateArgs>("workSpans.update");
  const remove = useMutation<{ id: Id }>("workSpans.remove");
  return useMemo(
    () => ({
      start: (taskId) => start.withOptimisticUpdate(startLayer(Date.now(), `local-span:${++localSpans}`))({ taskId }).then(done),
      stop: (taskId) => stop.withOptimisticUpdate(stopLayer(Date.now()))({ taskId }).then(done),
      update: (args) => update(args).then(done),
      remove: (id) => remove({ id }).then(done),
    }),
    [start, stop, update, remove],
  );
}
