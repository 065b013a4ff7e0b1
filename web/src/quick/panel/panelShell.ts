// What the quick panel asks of the shell: its own dismissal, the guide window and the window
// reads and moves of a drag. Positions and sizes cross this line in physical pixels.

import type { ShellBridge } from "../../shell/bridge";
import type { Point, Rect } from "./snap";

export interface MonitorInfo {
  rect: Rect;
  scale: number;
}

export interface PanelShell {
  /** `dismiss_quick`, falling back to hiding this window. */
  dismiss(): Promise<void>;
  showGuides(): Promise<void>;
  hideGuides(): Promise<void>;
  rememberPosition(): Promise<void>;
  scaleFactor(): Promise<number>;
  outerPosition(): Promise<Point>;
  outerSize(): Promise<{ width: number; height: number }>;
  currentMonitor(): Promise<MonitorInfo | null>;
  /** Moves this window, or the window with `label`. */
  setPosition(position: Point, label?: string): Promise<void>;
  setSize(size: { width: number; height: number }, label?: string): Promise<void>;
}

function numberAt(value: unknown, ...path: string[]): number {
  let current = value;
  for (const key of path) current = typeof current === "object" && current !== null ? (current as Record<string, unknown>)[key] : undefined;
  if (typeof current !== "number" || !Number.isFinite(current)) throw new Error(`the shell answered no number at ${path.join(".")}`);
  return current;
}

const NO_SHELL = "the native shell is not available";

export function panelShell(bridge: ShellBridge | null): PanelShell {
  const op = (name: string, args: Record<string, unknown> = {}) => (bridge ? bridge.op(name, args) : Promise.reject(new Error(NO_SHELL)));
  const command = async (name: string) => {
    if (!bridge) throw new Error(NO_SHELL);
    await bridge.invoke(name, {});
  };
  const withLabel = (label: string | undefined) => (label === undefined ? {} : { label });
  return {
    async dismiss() {
      try {
        await command("dismiss_quick");
      } catch {
        await op("window.hide");
      }
    },
    showGuides: () => command("show_guides"),
    hideGuides: () => command("hide_guides"),
    rememberPosition: () => command("remember_quick_position"),
    scaleFactor: async () => numberAt(await op("window.scaleFactor")),
    async outerPosition() {
      const answer = await op("window.outerPosition");
      return { x: numberAt(answer, "x"), y: numberAt(answer, "y") };
    },
    async outerSize() {
      const answer = await op("window.outerSize");
      return { width: numberAt(answer, "width"), height: numberAt(answer, "height") };
    },
    async currentMonitor() {
      const answer = await op("window.currentMonitor");
      if (answer === null || answer === undefined) return null;
      return {
        rect: {
          x: numberAt(answer, "position", "x"),
          y: numberAt(answer, "position", "y"),
          width: numberAt(answer, "size", "width"),
          height: numberAt(answer, "size", "height"),
        },
        scale: numberAt(answer, "scaleFactor"),
      };
    },
    setPosition: async (position, label) => void (await op("window.setPosition", { x: Math.round(position.x), y: Math.round(position.y), ...withLabel(label) })),
    setSize: async (size, label) =>
      void (await op("window.setSize", { width: Math.round(size.width), height: Math.round(size.height), ...withLabel(label) })),
  };
}
