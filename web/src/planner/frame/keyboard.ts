export type FrameShortcut = "settings" | "new-task";

/** ⌘, and ⌘N (Ctrl counts as ⌘ where the desktop has no ⌘ key); ⌘⇧N is not ⌘N. */
export function frameShortcut(event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey">): FrameShortcut | null {
  if (!event.metaKey && !event.ctrlKey) return null;
  if (event.key === ",") return "settings";
  if (event.key === "n") return "new-task";
  return null;
}
