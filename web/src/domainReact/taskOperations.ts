// Every change a user makes to a task. The calendar and inbox gestures first change the local
// `tasks.list` answer, so that the views respond before the backend does; a failed mutation undoes it.

import { useMemo } from "react";
import { useMutation } from "../backend/react";
import { localPreferences } from "../prefs/store";
import { playCompletionSound } from "../domain/completionSound";
import type { Id, Instant, Minutes } from "../domain/records";
import { applyReorder, applySchedule, applyStatus, onTaskList, type ReorderArgs, type ScheduleArgs } from "../domain/taskOptimistic";

export type CreateTaskArgs = {
  title: string;
  scheduledStart?: Instant;
  durationMin?: Minutes;
  allDay?: boolean;
  categoryName?: string;
};

export type UpdateTaskArgs = {
  id: Id;
  title: string;
  notes?: string;
  categoryId?: Id;
};

/** Each operation answers the promise of its backend call; gestures may leave it unawaited. */
export interface TaskOperations {
  create(args: CreateTaskArgs): Promise<Id>;
  schedule(args: ScheduleArgs): Promise<void>;
  markDone(id: Id): Promise<void>;
  reopen(id: Id): Promise<void>;
  setCategory(id: Id, categoryId?: Id): Promise<void>;
  reorderInbox(args: ReorderArgs): Promise<void>;
  update(args: UpdateTaskArgs): Promise<void>;
  remove(id: Id): Promise<void>;
  /** Resolves to the continuation's `_id`. */
  createContinuation(id: Id): Promise<Id>;
}

type IdArgs = { id: Id };

const done = (): void => undefined;

export function useTaskOperations(): TaskOperations {
  const create = useMutation<CreateTaskArgs, Id>("tasks.create");
  const setSchedule = useMutation<ScheduleArgs>("tasks.setSchedule");
  const markDone = useMutation<IdArgs>("tasks.markDone");
  const reopen = useMutation<IdArgs>("tasks.reopen");
  const setCategory = useMutation("tasks.setCategory");
  const reorderInbox = useMutation<ReorderArgs>("tasks.reorderInbox");
  const update = useMutation<UpdateTaskArgs>("tasks.update");
  const remove = useMutation<IdArgs>("tasks.remove");
  const createContinuation = useMutation<IdArgs, Id>("tasks.createContinuation");

  return useMemo(() => {
    const scheduleOptimistic = setSchedule.withOptimisticUpdate(onTaskList<ScheduleArgs>(applySchedule));
    const reorderOptimistic = reorderInbox.withOptimisticUpdate(onTaskList<ReorderArgs>(applyReorder));
    // One reading of the clock per gesture, so the layer gives the same record each time it is applied.
    const setStatus = (mutation: typeof markDone, id: Id, target: "done" | "open") => {
      const now = Date.now();
      return mutation.withOptimisticUpdate(onTaskList((list) => applyStatus(list, id, target, now)))({ id }).then(done);
    };
    return {
      create: (args) => create(args),
      schedule: (args) => scheduleOptimistic(args).then(done),
      markDone(id) {
        playCompletionSound(localPreferences().sound.read());
        return setStatus(markDone, id, "done");
      },
      reopen: (id) => setStatus(reopen, id, "open"),
      setCategory: (id, categoryId) => setCategory(categoryId === undefined ? { id } : { id, categoryId }).then(done),
      reorderInbox: (args) => reorderOptimistic(args).then(done),
      update: (args) => update(args).then(done),
      remove: (id) => remove({ id }).then(done),
      createContinuation: (id) => createContinuation({ id }),
    };
  }, [create, setSchedule, markDone, reopen, setCategory, reorderInbox, update, remove, createContinuation]);
}
