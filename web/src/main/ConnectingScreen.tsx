import { useEffect, useState } from "react";
import type { AppConfig } from "../shell/config";
import { TitleStrip } from "../shell/TitleStrip";
import { useBackendHealth, type BackendHealth } from "./useBackendHealth";
import "./connecting-screen.css";

/** Shown until the backend answers; sign-in follows once it does. */
export function ConnectingScreen({ config }: { config: AppConfig }) {
  return (
    <div className="connecting">
      <TitleStrip windowButtons={config.windowButtons} />
      <main className="connecting__body">
        <div className="connecting__card">
          <div className="connecting__mark" aria-hidden="true">
            <span className="connecting__glow connecting__glow--primary" />
            <span className="connecting__glow connecting__glow--accent" />
          </div>
          <h1 className="connecting__title">Moradune</h1>
          {config.backend ? (
            <BackendStatus healthUrl={config.backend.healthUrl} address={config.backend.httpBase} />
          ) : (
            <p className="connecting__status connecting__status--failed" role="alert" data-testid="connection-status">
              <StatusDot phase="failed" />
              バックエンドのアドレスが設定されていません
            </p>
          )}
        </div>
      </main>
    </div>
  );
}

function BackendStatus({ healthUrl, address }: { healthUrl: string; address: string }) {
  const { health, retryNow } = useBackendHealth(healthUrl);
  return (
    <>
      <p
        className={`connecting__status connecting__status--${health.phase}`}
        role="status"
        aria-live="polite"
        data-testid="connection-status"
      >
        <StatusDot phase={health.phase} />
        {statusText(health)}
      </p>
      <p className="connecting__address" data-testid="backend-address">
        {address}
      </p>
      {health.phase === "failed" ? (
        <div className="connecting__failure">
          <p className="connecting__reason">{health.reason}</p>
          <p className="connecting__retry">
            <RetryCountdown retryAt={health.retryAt} />
            <button type="button" className="connecting__retry-button" onClick={retryNow}>
              今すぐ再試行
            </button>
          </p>
        </div>
      ) : null}
    </>
  );
}

function statusText(health: BackendHealth): string {
  switch (health.phase) {
    case "checking":
      return "バックエンドに接続しています…";
    case "connected":
      return "接続しました";
    case "failed":
      return "バックエンドに接続できません";
  }
}

function StatusDot({ phase }: { phase: BackendHealth["phase"] }) {
  return <span className={`connecting__dot connecting__dot--${phase}`} aria-hidden="true" />;
}

function RetryCountdown({ retryAt }: { retryAt: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [retryAt]);
  const seconds = Math.max(0, Math.ceil((retryAt - now) / 1000));
  return <span>{seconds} 秒後に再試行します</span>;
}
