// The quick-entry shortcut as the documents name it: the label the desktops print ("Ctrl+Alt+K")
// and the user's current shortcut for hints, which exists only inside the shell.

import { useSyncExternalStore } from "react";
import { native } from "./native";
import { isInShell } from "./bridge";

// The file's grammar also accepts the older names; the label says what the key is called here.
const MODIFIER_LABELS: Record<string, string> = {
  Ctrl: "Ctrl",
  Control: "Ctrl",
  Alt: "Alt",
  Option: "Alt",
  Shift: "Shift",
  Super: "Super",
  Cmd: "Super",
  Command: "Super",
};
const MODIFIER_ORDER = ["Ctrl", "Alt", "Shift", "Super"];

/** "Control+Option+k" reads "Ctrl+Alt+k": modifiers renamed and put in the desktops' order, the rest kept. */
export function shortcutLabel(shortcut: string): string {
  const parts = shortcut.split("+");
  const modifiers = new Set(parts.flatMap((part) => (part in MODIFIER_LABELS ? [MODIFIER_LABELS[part]!] : [])));
  const rest = parts.filter((part) => !(part in MODIFIER_LABELS));
  return [...MODIFIER_ORDER.filter((name) => modifiers.has(name)), ...rest].join("+");
}

type Listener = () => void;
let current: string | null = null;
let requested = false;
const listeners = new Set<Listener>();

/** The settings changed the shortcut (or read it): every hint follows. */
export function publishQuickShortcut(shortcut: string): void {
  if (shortcut === current) return;
  current = shortcut;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  if (!requested && isInShell()) {
    requested = true;
    void native()
      .readShortcut()
      .then((shortcut) => {
        if (current === null) publishQuickShortcut(shortcut);
      });
  }
  return () => listeners.delete(listener);
}

/** The current shortcut's label, or null outside the shell (a browser has no global shortcut). */
export function useQuickShortcutLabel(): string | null {
  const shortcut = useSyncExternalStore(subscribe, () => current);
  return shortcut === null ? null : shortcutLabel(shortcut);
}

/** The empty lists' line about adding from anywhere; none without a shortcut. */
export function anywhereHint(label: string | null): string | null {
  return label === null ? null : `${label}でどこからでも追加できます`;
}
