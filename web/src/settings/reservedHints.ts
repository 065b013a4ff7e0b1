// What the settings page says about the combinations the running desktop and input method keep
// for themselves (the shell's table, filtered to this session).

import type { ReservedShortcut } from "../shell/native";
import { shortcutLabel } from "../shell/quickShortcut";

/** A settings key ("org.gnome.desktop.wm.keybindings minimize", "desktop/ibus/panel/emoji hotkey") reads as its name. */
function shortAction(action: string): string {
  const [first = "", ...rest] = action.split(" ");
  return rest.length > 0 && /[./]/.test(first) && !first.startsWith("-") ? rest.join(" ") : action;
}

/** "Alt+Space（openbox: ShowMenu）", "Super+H（mutter: minimize）". */
export function reservedLabel(row: ReservedShortcut): string {
  const action = shortAction(row.action);
  return `${shortcutLabel(row.combination)}（${row.owner}${action ? `: ${action}` : ""}）`;
}

/** One row per combination, those with Space first (what a quick-entry key is most often made of). */
export function reservedExamples(reserved: readonly ReservedShortcut[], count: number): ReservedShortcut[] {
  const seen = new Set<string>();
  const unique = reserved.filter((row) => {
    const label = shortcutLabel(row.combination);
    if (seen.has(label)) return false;
    seen.add(label);
    return true;
  });
  const space = (row: ReservedShortcut) => (row.combination.endsWith("+Space") ? 0 : 1);
  return [...unique].sort((a, b) => space(a) - space(b)).slice(0, count);
}

/** The desktops and input methods the rows come from, in their first order. */
export function reservedBy(reserved: readonly ReservedShortcut[]): string[] {
  return [...new Set(reserved.map((row) => row.desktop))];
}
