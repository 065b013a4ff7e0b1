import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BackendClient } from "../backend/client";
import { documentThemeEnvironment, localPreferences, startThemeTracking } from "../prefs";
import { AuthClient } from "../session/authClient";
import { SessionProvider } from "../session/SessionProvider";
import { documentTransport } from "../session/transport";
import { shellBridge } from "../shell/bridge";
import { appConfig } from "../shell/config";
import { trackSurface } from "../shell/surface";
import { panelShell } from "./panel/panelShell";
import { QuickPanel } from "./panel/QuickPanel";
import "../styles/base.css";
import "../styles/transparent-surface.css";

const root = document.getElementById("root");
if (!root) throw new Error("quick.html has no #root element");

startThemeTracking(documentThemeEnvironment(localPreferences()));

const config = appConfig();
const bridge = shellBridge();
if (bridge) trackSurface(bridge, window.__MORADUNE_CONFIG__?.surface);

function panel() {
  if (!config.backend || !config.authUrl) {
    return (
      <div className="quick-page">
        <p className="quick-card quick-view__error" data-shape="">バックエンドのアドレスが設定されていません</p>
      </div>
    );
  }
  const authClient = new AuthClient(config.authUrl, documentTransport(window.localStorage), window.localStorage);
  return (
    <SessionProvider authClient={authClient} authUrl={config.authUrl} backend={new BackendClient(config.backend.syncUrl)}>
      <QuickPanel bridge={bridge} shell={panelShell(bridge)} />
    </SessionProvider>
  );
}

createRoot(root).render(<StrictMode>{panel()}</StrictMode>);
