export type FrameShortcut = "settings" | "new-task";

/** Ctrl+, and Ctrl+N (Super counts as Ctrl, for keyboards laid out the other way); Ctrl+Shift+N is not Ctrl+N. */
export function frameShortcut(event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey">): FrameShortcut | null {
  if (!event.metaKey && !event.ctrlKey) return null;
  if (event.key === ",") return "settings";
  if (event.key === "n") return "new-task";
  return null;
}
