import type { CSSProperties } from "react";
import type { WindowButtons } from "./config";
import "./title-strip.css";

/** Keeps the native window buttons' corner free, on whichever side the desktop puts them. */
export function windowButtonPadding(buttons: WindowButtons): CSSProperties {
  if (buttons.side === "left") return { paddingLeft: buttons.width };
  if (buttons.side === "right") return { paddingRight: buttons.width };
  return {};
}

/** The draggable strip across the top of a window without its own title bar. */
export function TitleStrip({ windowButtons }: { windowButtons: WindowButtons }) {
  return <header className="title-strip" data-drag-region="" style={windowButtonPadding(windowButtons)} />;
}
