// The title bar's button while a new version waits: a click restarts into it. The frame's
// title bar also runs the start-up routine once, for as long as the frame lives.

import { useEffect } from "react";
import { RefreshIcon } from "./icons";
import { browserRoutineHost, documentUpdates, loadCurrentVersion, relaunchForUpdate, startUpdateRoutine } from "./updateFlow";
import { useUpdateState } from "./useUpdateState";
import "./update.css";

export function useUpdateRoutine() {
  useEffect(() => {
    const env = documentUpdates();
    void loadCurrentVersion(env);
    return startUpdateRoutine(env, browserRoutineHost);
  }, []);
}

export function UpdateReadyButton() {
  const env = documentUpdates();
  const { status } = useUpdateState(env.store);
  if (status.kind !== "ready") return null;
  return (
    <button
      type="button"
      className="update-ready-button"
      title={`${status.version}の準備ができました。押すと再起動して更新します`}
      onClick={() => void relaunchForUpdate(env)}
    >
      <RefreshIcon />
      更新の準備ができました
    </button>
  );
}
