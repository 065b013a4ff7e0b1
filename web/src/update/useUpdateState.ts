import { useSyncExternalStore } from "react";
import type { UpdateState } from "./updateRules";
import type { UpdateStore } from "./updateStore";

export function useUpdateState(store: UpdateStore): UpdateState {
  return useSyncExternalStore(store.subscribe, store.get);
}
