// The native frame around the main document: the window buttons the shell lays over the title
// strip and the window's edge take the document's theme, and dialogs keep clear of the buttons.

import type { ShellBridge } from "./bridge";
import type { WindowButtons } from "./config";

/** The title strip's height: the room the overlaid window buttons take at the top. */
export const WINDOW_BUTTONS_ROOM_PX = 38;

export function windowButtonsRoom(buttons: WindowButtons): number {
  return buttons.side === "none" ? 0 : WINDOW_BUTTONS_ROOM_PX;
}

export function frameTheme(dataTheme: string | null): "dark" | "light" {
  return dataTheme === "moradune-dark" ? "dark" : "light";
}

/** Sets the dialogs' room under the buttons and tells the shell each change of theme. Answers the stop. */
export function followWindowFrame(bridge: ShellBridge | null, buttons: WindowButtons): () => void {
  const root = document.documentElement;
  root.style.setProperty("--window-buttons-room", `${windowButtonsRoom(buttons)}px`);
  if (!bridge) return () => {};
  let told: string | null = null;
  const tell = () => {
    const theme = frameTheme(root.getAttribute("data-theme"));
    if (theme === told) return;
    told = theme;
    bridge.invoke("set_window_theme", { theme }).catch(() => {
      told = null;
    });
  };
  tell();
  const observer = new MutationObserver(tell);
  observer.observe(root, { attributes: true, attributeFilter: ["data-theme"] });
  return () => observer.disconnect();
}
