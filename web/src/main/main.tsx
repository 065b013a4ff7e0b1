import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { BackendClient } from "../backend/client";
import { DialogStack, DialogStackProvider } from "../planner/frame/dialogStack";
import { RootGate } from "../planner/frame/RootGate";
import { ToastProvider } from "../planner/frame/ToastService";
import { documentThemeEnvironment, localPreferences, startThemeTracking } from "../prefs";
import { migrateLegacyReminders } from "../reminders";
import { AuthClient } from "../session/authClient";
import { SessionProvider } from "../session/SessionProvider";
import { SignInLayout } from "../session/SignInScreen";
import { documentTransport } from "../session/transport";
import { shellBridge } from "../shell/bridge";
import { appConfig } from "../shell/config";
import { followWindowFrame } from "../shell/windowFrame";
import "../styles/base.css";

const root = document.getElementById("root");
if (!root) throw new Error("index.html has no #root element");

startThemeTracking(documentThemeEnvironment(localPreferences()));
migrateLegacyReminders(window.localStorage);

function planner(authUrl: string, syncUrl: string): ReactNode {
  const authClient = new AuthClient(authUrl, documentTransport(window.localStorage), window.localStorage);
  return (
    <SessionProvider authClient={authClient} authUrl={authUrl} backend={new BackendClient(syncUrl)}>
      <DialogStackProvider stack={new DialogStack()}>
        <ToastProvider>
          <RootGate />
        </ToastProvider>
      </DialogStackProvider>
    </SessionProvider>
  );
}

const config = appConfig();
followWindowFrame(shellBridge(), config.windowButtons);
const app =
  config.backend && config.authUrl ? (
    planner(config.authUrl, config.backend.syncUrl)
  ) : (
    <SignInLayout
      state={{ status: "error", email: null, imageUrl: null, error: "バックエンドのアドレスが設定されていません" }}
      card={null}
    />
  );

createRoot(root).render(<StrictMode>{app}</StrictMode>);
