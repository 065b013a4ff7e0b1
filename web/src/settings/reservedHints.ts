// What the settings page says about the combinations the running desktop and input method keep
// for themselves (the shell's table, filtered to this session).

import type { ReservedShortcut } from "../shell/native";
import { shortcutLabel } from "../shell/quickShortcut";

/** "Alt+Space（openbox: ShowMenu）"; a settings schema's key path is shortened to its key. */
export function reservedLabel(row: ReservedShortcut): string {
  const action = row.action.startsWith("org.") ? (row.action.split(" ").at(-1) ?? "") : row.action;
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
