// Opens links that leave the program: https anywhere, plain http only to this machine.

import { shellBridge, type ShellBridge } from "./bridge";
import { asError } from "./native";

export const ONLY_HTTPS_LINKS = "HTTPS以外のリンクは開けません";

const LOCAL_HOSTS = new Set(["127.0.0.1", "localhost"]);

/** The parsed address when it may be opened; throws the parser's error or ONLY_HTTPS_LINKS otherwise. */
export function allowedExternalUrl(text: string): URL {
  const url = new URL(text);
  if (url.protocol === "https:") return url;
  if (url.protocol === "http:" && LOCAL_HOSTS.has(url.hostname)) return url;
  throw new Error(ONLY_HTTPS_LINKS);
}

export interface ExternalOpenerEnvironment {
  bridge: ShellBridge | null;
  /** The browser's window.open, used outside the shell. */
  openWindow: (url: string, target: string, features: string) => unknown;
}

export async function openExternalWith(env: ExternalOpenerEnvironment, text: string): Promise<void> {
  const url = allowedExternalUrl(text).href;
  if (!env.bridge) {
    env.openWindow(url, "_blank", "noopener,noreferrer");
    return;
  }
  try {
    await env.bridge.op("opener.openUrl", { url });
  } catch (reason) {
    throw asError(reason);
  }
}

/** Opens the link in the system's default browser (a new browsing context outside the shell). */
export function openExternal(text: string): Promise<void> {
  return openExternalWith({ bridge: shellBridge(), openWindow: (url, target, features) => window.open(url, target, features) }, text);
}
