// What the panel's field holds when it opens: a captured selection is offered once, a typed draft
// survives hiding.

export interface PrefillState {
  prefill?: { text: string };
  /** The current prefill came from a captured selection. */
  captured: boolean;
}

export function afterQuickPrefill(state: PrefillState, payload: unknown): PrefillState {
  if (typeof payload === "string" && payload !== "") return { prefill: { text: payload }, captured: true };
  if (state.captured) return { prefill: { text: "" }, captured: false };
  return state;
}
