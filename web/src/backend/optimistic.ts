// Optimistic updates: layers over the server's query results. Each layer is a mutation's rule
// that reads and replaces query answers in a local store; the layers stack in the order the
// mutations were made and are applied again over every new set of server results, until the
// server's own answer has caught up with the mutation (a transition at or past its commit
// version) or the mutation has failed.

import type { Args, JsonValue } from "./protocol";
import { queryKey } from "./values";

/** The store an optimistic update works on: the current answer of a query for given arguments. */
export interface LocalStore {
  getQuery(name: string, args?: Args): JsonValue | undefined;
  /** Replaces the answer; undefined makes it a loading query. */
  setQuery(name: string, args: Args, value: JsonValue | undefined): void;
}

export type OptimisticUpdate<A extends Args = Args> = (store: LocalStore, args: A) => void;

interface Layer {
  id: number;
  apply: (store: LocalStore) => void;
  /** Set once the mutation has succeeded. */
  commitVersion: number | null;
}

export class OptimisticLayers {
  private layers: Layer[] = [];

  get size(): number {
    return this.layers.length;
  }

  add(id: number, apply: (store: LocalStore) => void): void {
    this.layers.push({ id, apply, commitVersion: null });
  }

  /** The mutation committed at `version`; answers whether its layer was dropped now. */
  committed(id: number, version: number, latestVersion: number): boolean {
    const layer = this.layers.find((candidate) => candidate.id === id);
    if (!layer) return false;
    layer.commitVersion = version;
    if (latestVersion < version) return false;
    this.remove(id);
    return true;
  }

  /** The mutation failed or its answer was lost: its change is undone. Answers whether it had one. */
  remove(id: number): boolean {
    const before = this.layers.length;
    this.layers = this.layers.filter((layer) => layer.id !== id);
    return this.layers.length !== before;
  }

  /** A transition at `version` arrived: drops the layers whose commit it covers. */
  transitionArrived(version: number): void {
    this.layers = this.layers.filter((layer) => layer.commitVersion === null || layer.commitVersion > version);
  }

  /** What subscribers see: the server's results (by query key) with every layer applied in order. */
  apply(serverResults: ReadonlyMap<string, JsonValue>): Map<string, JsonValue> {
    const views = new Map(serverResults);
    if (this.layers.length === 0) return views;
    const store: LocalStore = {
      getQuery: (name, args = {}) => views.get(queryKey(name, args)),
      setQuery: (name, args, value) => {
        const key = queryKey(name, args);
        if (value === undefined) views.delete(key);
        else views.set(key, value);
      },
    };
    for (const layer of this.layers) {
      try {
        layer.apply(store);
      } catch (error) {
        // A faulty rule loses its own change only.
        console.error("[backend] an optimistic update failed", error);
      }
    }
    return views;
  }
}
