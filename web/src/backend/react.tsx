// React bindings of the backend client: the provider, live queries, mutations with optimistic
// updates, actions and the backend's authentication state.

import { createContext, useCallback, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from "react";
import type { AuthState, BackendClient, TokenFetcher } from "./client";
import type { OptimisticUpdate } from "./optimistic";
import type { Args, JsonValue } from "./protocol";
import { queryKey } from "./values";

/** Passed instead of arguments while a precondition is missing: no subscription, no answer. */
export const skip = "skip" as const;
export type Skip = typeof skip;

/** What the session layer tells the backend client. */
export interface BackendAuthAdapter {
  /** The session check is still pending. */
  isLoading: boolean;
  /** A session exists. */
  isAuthenticated: boolean;
  /** Replaced whenever a new token must be fetched (another identity, a forced refresh). */
  fetchAccessToken: TokenFetcher;
}

interface BackendContextValue {
  client: BackendClient;
  sessionLoading: boolean;
}

const BackendContext = createContext<BackendContextValue | null>(null);

export function BackendProvider({
  client,
  auth,
  children,
}: {
  client: BackendClient;
  /** Without it the client stays unauthenticated. */
  auth?: BackendAuthAdapter;
  children?: ReactNode;
}) {
  const sessionLoading = auth?.isLoading ?? false;
  const hasSession = auth?.isAuthenticated ?? false;
  const fetchAccessToken = auth?.fetchAccessToken;
  useEffect(() => {
    if (sessionLoading) return;
    if (hasSession && fetchAccessToken) client.setAuth(fetchAccessToken);
    else client.clearAuth();
  }, [client, sessionLoading, hasSession, fetchAccessToken]);
  const value = useMemo(() => ({ client, sessionLoading }), [client, sessionLoading]);
  return <BackendContext.Provider value={value}>{children}</BackendContext.Provider>;
}

function useBackend(): BackendContextValue {
  const value = useContext(BackendContext);
  if (!value) throw new Error("backend hooks need a BackendProvider above them");
  return value;
}

export function useBackendClient(): BackendClient {
  return useBackend().client;
}

/** The query's live answer; undefined while it loads, after a failure, or with `skip`. */
export function useQuery<T = JsonValue>(name: string, args: Args | Skip = {}): T | undefined {
  const { client } = useBackend();
  const key = args === skip ? null : queryKey(name, args);
  // Equal arguments keep the subscription: everything below depends on the key alone.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the key stands for the arguments
  const liveArgs = useMemo(() => (args === skip ? null : args), [key]);
  const subscribe = useCallback(
    (onChange: () => void) => (liveArgs ? client.watch(name, liveArgs, onChange) : () => {}),
    [client, name, liveArgs],
  );
  const snapshot = useCallback(
    () => (liveArgs ? (client.current(name, liveArgs) as T | undefined) : undefined),
    [client, name, liveArgs],
  );
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}

export interface MutationFunction<A extends Args = Args, R = JsonValue> {
  (args: A): Promise<R>;
  /** The same mutation, applying `update` to the local store at once until the server's answer catches up. */
  withOptimisticUpdate(update: OptimisticUpdate<A>): MutationFunction<A, R>;
}

function mutationFunction<A extends Args, R>(
  client: BackendClient,
  name: string,
  update?: OptimisticUpdate<A>,
): MutationFunction<A, R> {
  const call = (args: A) =>
    client.mutation(name, args, update as OptimisticUpdate | undefined) as Promise<R>;
  return Object.assign(call, {
    withOptimisticUpdate: (next: OptimisticUpdate<A>) => mutationFunction<A, R>(client, name, next),
  });
}

export function useMutation<A extends Args = Args, R = JsonValue>(name: string): MutationFunction<A, R> {
  const { client } = useBackend();
  return useMemo(() => mutationFunction<A, R>(client, name), [client, name]);
}

export function useAction<A extends Args = Args, R = JsonValue>(name: string): (args: A) => Promise<R> {
  const { client } = useBackend();
  return useCallback((args: A) => client.action(name, args) as Promise<R>, [client, name]);
}

/** Loading while the session check or the token check is pending; authenticated once the server accepted a token. */
export function useBackendAuth(): AuthState {
  const { client, sessionLoading } = useBackend();
  const subscribe = useCallback((onChange: () => void) => client.onAuthChange(onChange), [client]);
  const snapshot = useCallback(() => client.authState(), [client]);
  const state = useSyncExternalStore(subscribe, snapshot, snapshot);
  return useMemo(
    () => (sessionLoading ? { isLoading: true, isAuthenticated: false } : state),
    [sessionLoading, state],
  );
}
