// Sends one call of the editor's sequences through the task operations (with their optimistic
// changes) or the recurrence mutations.

import { useCallback } from "react";
import { useMutation } from "../../backend/react";
import { useTaskOperations } from "../../domainReact/taskOperations";
import type { BackendCall, RuleUpdateArgs } from "./saveSequence";
import type { RuleFields } from "../recurrence/recurrenceRules";

export function useEditorCalls(): (call: BackendCall) => Promise<unknown> {
  const operations = useTaskOperations();
  const stopForTask = useMutation<{ taskId: string }>("recurring.stopForTask");
  const createFromTask = useMutation<RuleFields & { taskId: string }>("recurring.createFromTask");
  const updateRule = useMutation<RuleUpdateArgs>("recurring.update");
  return useCallback(
    (call: BackendCall): Promise<unknown> => {
      switch (call.name) {
        case "tasks.update":
          return operations.update(call.args);
        case "tasks.setSchedule":
          return operations.schedule(call.args);
        case "tasks.markDone":
          return operations.markDone(call.args.id);
        case "tasks.reopen":
          return operations.reopen(call.args.id);
        case "tasks.createContinuation":
          return operations.createContinuation(call.args.id);
        case "tasks.remove":
          return operations.remove(call.args.id);
        case "recurring.stopForTask":
          return stopForTask(call.args);
        case "recurring.createFromTask":
          return createFromTask(call.args);
        case "recurring.update":
          return updateRule(call.args);
      }
    },
    [operations, stopForTask, createFromTask, updateRule],
  );
}
