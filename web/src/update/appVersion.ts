// The program's version text: the shell's own inside the desktop program, else this build's.

import { shellBridge } from "../../shell/bridge";

export const APP_VERSION = "0.13.1";

export async function programVersion(): Promise<string> {
  const bridge = shellBridge();
  if (!bridge) return APP_VERSION;
  try {
    const version = await bridge.op("app.getVersion");
    return typeof version === "string" && version !== "" ? version : APP_VERSION;
  } catch {
    return APP_VERSION;
  }
}
