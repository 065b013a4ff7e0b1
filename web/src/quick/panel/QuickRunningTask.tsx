// The running task in the panel's header, while one runs; a refused stop says why beneath it.

import { useState } from "react";
import { useBackendAuth } from "../../backend/react";
import { useWorkSpanOperations } from "../../domainReact/workSpanOperations";
import { RunningTask } from "../../planner/workTimer/RunningTask";
import { failureText } from "../../session/sessionState";

export function QuickRunningTask() {
  const { isAuthenticated } = useBackendAuth();
  if (!isAuthenticated) return null;
  return <SignedInRunningTask />;
}

function SignedInRunningTask() {
  const operations = useWorkSpanOperations();
  const [error, setError] = useState<string | null>(null);
  return (
    <>
      <RunningTask
        className="quick-running"
        onStop={(taskId) => {
          setError(null);
          operations.stop(taskId).catch((reason: unknown) => setError(failureText(reason)));
        }}
      />
      {error !== null ? (
        <p className="quick-view__error quick-running__error" role="alert">
          停止できません: {error}
        </p>
      ) : null}
    </>
  );
}
