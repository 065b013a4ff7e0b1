// Tells the native side whether a user is signed in, from the main window only and once per change,
// so that the quick-entry shortcut opens the panel only for a confirmed user.

import { useEffect } from "react";
import { appConfig } from "./config";
import { native } from "./native";

export type SignInStatus = "loading" | "signed-in" | "signed-out" | "error";

export interface SignInReporter {
  report(status: SignInStatus): void;
}

export function createSignInReporter(isMainWindow: boolean, send: (authenticated: boolean) => Promise<void>): SignInReporter {
  let lastSent: boolean | null = null;
  return {
    report(status) {
      if (!isMainWindow || status === "loading") return;
      const authenticated = status === "signed-in";
      if (authenticated === lastSent) return;
      lastSent = authenticated;
      send(authenticated).catch(() => {
        // Forget it, so the next change is sent again.
        if (lastSent === authenticated) lastSent = null;
      });
    },
  };
}

let documentReporter: SignInReporter | undefined;

function reporter(): SignInReporter {
  documentReporter ??= createSignInReporter(appConfig().label === "main", (authenticated) =>
    native().setAuthState(authenticated),
  );
  return documentReporter;
}

/** Reports every change of the session's status; the session layer calls it with its live status. */
export function useSignInStateReport(status: SignInStatus): void {
  useEffect(() => reporter().report(status), [status]);
}
