// The session of this document for React: its state, the backend client's authentication
// adapter, the stuck repair and sign-out.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { BackendClient } from "../backend/client";
import { BackendProvider, type BackendAuthAdapter } from "../backend/react";
import type { AuthClient } from "./authClient";
import { repairDelayMs, sessionState, STUCK_AFTER_MS, type SessionState } from "./sessionState";
import { supplyToken } from "./tokenSupply";

export interface Session {
  state: SessionState;
  authClient: AuthClient;
  /** The authentication service's address, without a trailing slash. */
  authUrl: string;
  /** The failure reaches the caller. */
  signOut(): Promise<void>;
  /** Failures are ignored (the account is gone already). */
  signOutQuietly(): void;
  refreshSession(): void;
  forceNewToken(): void;
  repairIfStuck(): void;
}

const SessionContext = createContext<Session | null>(null);

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error("useSession needs a SessionProvider above it");
  return session;
}

function onWindowWake(callback: () => void): () => void {
  const onVisible = () => {
    if (document.visibilityState === "visible") callback();
  };
  window.addEventListener("focus", callback);
  window.addEventListener("online", callback);
  document.addEventListener("visibilitychange", onVisible);
  return () => {
    window.removeEventListener("focus", callback);
    window.removeEventListener("online", callback);
    document.removeEventListener("visibilitychange", onVisible);
  };
}

export function SessionProvider({
  authClient,
  authUrl,
  backend,
  children,
}: {
  authClient: AuthClient;
  authUrl: string;
  backend: BackendClient;
  children?: ReactNode;
}) {
  const live = useSyncExternalStore(
    useCallback((onChange) => authClient.subscribe(onChange), [authClient]),
    () => authClient.live(),
  );
  const state = useMemo(() => sessionState(live), [live]);

  useEffect(() => {
    authClient.refetch().catch(() => {});
    return authClient.watchDocument();
  }, [authClient]);

  // ---- token supply, renewed for every identity and every forced refresh
  const [epoch, setEpoch] = useState(0);
  const forceNewToken = useCallback(() => setEpoch((value) => value + 1), []);
  const userId = live.user?.id ?? null;
  const fetchAccessToken = useMemo(
    () => () =>
      supplyToken({
        requestToken: (timeoutMs) => authClient.requestToken(timeoutMs),
        recheckSession: () => authClient.refetch({ fresh: true }),
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new function is what makes the backend client ask again
    [authClient, userId, epoch],
  );
  const adapter: BackendAuthAdapter = useMemo(
    () => ({ isLoading: live.isPending, isAuthenticated: live.user !== null, fetchAccessToken }),
    [live.isPending, live.user, fetchAccessToken],
  );

  // ---- stuck repair
  const backendAuth = useSyncExternalStore(
    useCallback((onChange) => backend.onAuthChange(onChange), [backend]),
    () => backend.authState(),
  );
  const [stuck, setStuck] = useState(false);
  const [cycle, setCycle] = useState(0);
  const attempts = useRef(0);
  const stuckNow = authClient.hasStoredSession() && !backendAuth.isLoading && !backendAuth.isAuthenticated;

  useEffect(() => {
    if (backendAuth.isAuthenticated) attempts.current = 0;
  }, [backendAuth.isAuthenticated]);

  useEffect(() => {
    if (!stuckNow) {
      setStuck(false);
      return;
    }
    const timer = setTimeout(() => setStuck(true), STUCK_AFTER_MS);
    return () => clearTimeout(timer);
  }, [stuckNow, cycle]);

  useEffect(() => {
    if (!stuck) return;
    let done = false;
    const repair = () => {
      if (done) return;
      done = true;
      attempts.current += 1;
      setStuck(false);
      setCycle((value) => value + 1);
      forceNewToken();
    };
    const timer = setTimeout(repair, repairDelayMs(attempts.current));
    const stopWatching = onWindowWake(repair);
    return () => {
      clearTimeout(timer);
      stopWatching();
    };
  }, [stuck, forceNewToken]);

  const stuckRef = useRef(stuck);
  stuckRef.current = stuck;

  const session = useMemo<Session>(
    () => ({
      state,
      authClient,
      authUrl,
      signOut: () => authClient.signOut(),
      signOutQuietly: () => void authClient.signOut().catch(() => {}),
      refreshSession: () =>
        void authClient.refetch({ fresh: true }).catch((error) => console.warn("[auth] セッションの取り直しに失敗しました", error)),
      forceNewToken,
      repairIfStuck: () => {
        if (stuckRef.current) forceNewToken();
      },
    }),
    [state, authClient, authUrl, forceNewToken],
  );

  return (
    <SessionContext.Provider value={session}>
      <BackendProvider client={backend} auth={adapter}>
        {children}
      </BackendProvider>
    </SessionContext.Provider>
  );
}
