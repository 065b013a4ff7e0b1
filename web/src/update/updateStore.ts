// The main document's one update state, with subscribers told of every change.

import { initialUpdateState, type UpdateState } from "./updateRules";

export interface UpdateStore {
  get(): UpdateState;
  update(change: Partial<UpdateState>): void;
  subscribe(listener: () => void): () => void;
}

export function createUpdateStore(initial: UpdateState = initialUpdateState()): UpdateStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    update(change) {
      state = { ...state, ...change };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

let documentStore: UpdateStore | undefined;

export function updateStore(): UpdateStore {
  documentStore ??= createUpdateStore();
  return documentStore;
}
