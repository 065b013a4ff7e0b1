// The "ソフトウェアアップデート" section, last on the "一般" page.

import { useEffect, useRef, useState } from "react";
import { useToasts } from "../planner/frame/ToastService";
import { SettingsSection } from "../settings/SettingsSection";
import { shellBridge } from "../shell/bridge";
import { openExternal } from "../shell/openExternal";
import { RefreshIcon } from "./icons";
import { checkForUpdate, documentUpdates, loadCurrentVersion, relaunchForUpdate } from "./updateFlow";
import { manualCheckMessage, progressFraction, relativeCheckTime, SECTION_CHECK_GAP_MS, type UpdateStatus } from "./updateRules";
import { useUpdateState } from "./useUpdateState";
import "./update.css";

// Without the updater (an install from the distribution's package, or a build of one's own) the
// program is updated the way it was installed; a browser gets the planner its server serves.
const MANAGED_ELSEWHERE = "このインストールはパッケージマネージャー（ソースからビルドした場合はビルドし直し）で更新します";
const SERVED_BY_SERVER = "ブラウザ版はサーバーの更新とともに新しくなります";

const DISK_IMAGE_WARNING =
  "読み取り専用の場所から起動しているため更新できません。 書き込めるフォルダに置いてから開き直してください。";

function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), intervalMs);
    return () => window.clearInterval(timer);
  }, [intervalMs]);
  return now;
}

function isSettled(status: UpdateStatus): boolean {
  return status.kind !== "checking" && status.kind !== "downloading";
}

export function UpdateSection() {
  const env = documentUpdates();
  const state = useUpdateState(env.store);
  const toasts = useToasts();
  const now = useNow(30_000);
  const awaitingManual = useRef(false);

  useEffect(() => {
    void loadCurrentVersion(env);
    void checkForUpdate(env, { minIntervalMs: SECTION_CHECK_GAP_MS });
  }, [env]);

  const { status } = state;
  useEffect(() => {
    if (!awaitingManual.current || !isSettled(status)) return;
    awaitingManual.current = false;
    const shown = manualCheckMessage(status, env.releaseBase);
    if (!shown) return;
    const { packageAddress, ...message } = shown;
    toasts.show({
      ...message,
      ...(packageAddress ? { action: { label: "アーカイブ（tar.gz）をダウンロード", onClick: () => void openExternal(packageAddress).catch(() => {}) } } : {}),
    });
  }, [status, toasts, env.releaseBase]);

  const manualCheck = () => {
    awaitingManual.current = true;
    void checkForUpdate(env, { manual: true });
  };

  return (
    <SettingsSection title="ソフトウェアアップデート">
      <div className="settings-row update-section" data-testid="update-section">
        <span className="update-section__version">{state.currentVersion}</span>
        {!env.service ? (
          <span className="update-section__muted">{shellBridge() ? MANAGED_ELSEWHERE : SERVED_BY_SERVER}</span>
        ) : state.fromDiskImage ? (
          <span className="update-section__warning">{DISK_IMAGE_WARNING}</span>
        ) : (
          <>
            <StatusText status={status} lastChecked={relativeCheckTime(state.lastCheckedAt, now)} />
            {status.kind === "ready" ? (
              <button type="button" className="settings-button settings-button--primary" onClick={() => void relaunchForUpdate(env)}>
                <RefreshIcon />
                再起動して更新
              </button>
            ) : (
              <button
                type="button"
                className="settings-button update-section__soft"
                disabled={status.kind === "checking" || status.kind === "downloading"}
                onClick={manualCheck}
              >
                今すぐ確認
              </button>
            )}
          </>
        )}
      </div>
    </SettingsSection>
  );
}

function StatusText({ status, lastChecked }: { status: UpdateStatus; lastChecked: string | null }) {
  switch (status.kind) {
    case "ready":
      return <span className="update-section__success">{status.version}の準備ができました</span>;
    case "checking":
      return <span className="update-section__muted">確認しています…</span>;
    case "downloading": {
      const fraction = progressFraction(status.downloaded, status.total);
      return (
        <span className="update-section__muted update-section__downloading">
          取り込んでいます…
          {fraction === null ? (
            <progress className="update-progress" aria-label="取り込み" />
          ) : (
            <progress className="update-progress" aria-label="取り込み" max={1} value={fraction} />
          )}
        </span>
      );
    }
    case "error":
      return <span className="update-section__warning">{status.message}</span>;
    case "idle":
      return lastChecked ? (
        <span>
          最新 <span className="update-section__faint">{lastChecked}</span>
        </span>
      ) : null;
  }
}
