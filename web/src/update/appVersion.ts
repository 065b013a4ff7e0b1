// The program's version text: the shell's own inside the desktop program (so that an update
// shows and reports the new one), else this build's.

import { shellBridge } from "../shell/bridge";
import { INITIAL_VERSION } from "./updateRules";

export async function programVersion(): Promise<string> {
  const bridge = shellBridge();
  if (!bridge) return INITIAL_VERSION;
  try {
    const version = await bridge.op("app.getVersion");
    return typeof version === "string" && version !== "" ? version : INITIAL_VERSION;
  } catch {
    return INITIAL_VERSION;
  }
}
