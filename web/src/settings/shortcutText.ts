// Turning a key press into the shortcut text of the native shortcut manager ("Ctrl+Alt+K").

const PUNCTUATION: Record<string, string> = {
  Comma: ",",
  Period: ".",
  Slash: "/",
  Semicolon: ";",
  Quote: "'",
  BracketLeft: "[",
  BracketRight: "]",
  Minus: "-",
  Equal: "=",
  Backslash: "\\",
  Backquote: "`",
};

/** The key's name from its physical code, or null for a key a shortcut cannot use. */
export function keyNameFromCode(code: string): string | null {
  if (code === "Space") return "Space";
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1]!;
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1]!;
  match = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (match) return code;
  return PUNCTUATION[code] ?? null;
}

export type KeyPress = Pick<KeyboardEvent, "code" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey">;

/** Modifiers in the order Ctrl, Alt, Shift, Super, then the key; null without a modifier or a usable key. */
export function shortcutFromKeyPress(press: KeyPress): string | null {
  const modifiers = [
    press.ctrlKey ? "Ctrl" : null,
    press.altKey ? "Alt" : null,
    press.shiftKey ? "Shift" : null,
    press.metaKey ? "Super" : null,
  ].filter((part): part is string => part !== null);
  const key = keyNameFromCode(press.code);
  if (modifiers.length === 0 || key === null) return null;
  return [...modifiers, key].join("+");
}
