// A part of the planner that is not on its first screen (a dialog, another view) loads after the
// first screen is drawn: its code is a chunk of the same local bundle. Once its chunk is in, the
// part renders at once, as if it had been in the bundle; asked for earlier, it suspends until the
// chunk arrives (the caller keeps what it showed, through a transition or an empty fallback).

import { createElement, use, type ComponentType, type ReactNode } from "react";

type Loading<P> = Promise<ComponentType<P>> & {
  status?: "pending" | "fulfilled" | "rejected";
  value?: ComponentType<P>;
  reason?: unknown;
};

export interface DeferredPart<P> {
  (props: P): ReactNode;
  /** Starts loading the chunk; later calls answer the same load. */
  preload(): Promise<ComponentType<P>>;
}

export function deferredPart<P extends object>(load: () => Promise<ComponentType<P>>): DeferredPart<P> {
  let loading: Loading<P> | undefined;
  const preload = (): Loading<P> => {
    if (loading) return loading;
    const started: Loading<P> = load();
    // The status is what lets React's use() read a settled load synchronously.
    started.status = "pending";
    started.then(
      (component) => {
        started.status = "fulfilled";
        started.value = component;
      },
      (reason: unknown) => {
        started.status = "rejected";
        started.reason = reason;
        loading = undefined;  // the next showing tries again
      },
    );
    loading = started;
    return started;
  };
  const Part = (props: P) => createElement(use<ComponentType<P>>(preload() as Promise<ComponentType<P>>), props);
  return Object.assign(Part, { preload });
}
