// Address settings and window facts for the documents. The native shell injects them as
// window.__MORADUNE_CONFIG__ before any script runs; in a browser the backend daemon's config.js
// sets the same object. Every value is checked, and anything missing or malformed falls back to the
// page's own origin (or to no address at all when the page has no web origin).

export type WindowLabel = "main" | "quick" | "guides";
export type BuildEnvironment = "local" | "dev" | "production";

export interface WindowButtons {
  side: "left" | "right" | "none";
  width: number;
}

/** The object as the shell or the daemon provides it. */
export interface InjectedConfig {
  backendUrl?: string;
  authUrl?: string;
  releaseBase?: string;
  iconBase?: string;
  environment?: string;
  windowButtons?: WindowButtons;
  label?: WindowLabel;
  /** The panels only: "clear" with a compositor, "opaque" without (see surface.ts). */
  surface?: string;
}

export interface BackendEndpoints {
  /** http(s) base, without a trailing slash. */
  httpBase: string;
  /** ws(s) address of the live-query socket. */
  syncUrl: string;
  healthUrl: string;
}

export interface AppConfig {
  backend: BackendEndpoints | null;
  authUrl: string | null;
  releaseBase: string | null;
  iconBase: string | null;
  environment: BuildEnvironment;
  windowButtons: WindowButtons;
  label?: WindowLabel;
}

declare global {
  interface Window {
    __MORADUNE_CONFIG__?: InjectedConfig;
  }
}

const NO_WINDOW_BUTTONS: WindowButtons = { side: "none", width: 0 };
const WEB_PROTOCOLS = ["http:", "https:"];
const TO_HTTP: Record<string, string> = { "http:": "http:", "https:": "https:", "ws:": "http:", "wss:": "https:" };

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The URL without query, fragment or trailing slashes, or null when it is not one of `protocols`. */
function baseAddress(value: unknown, protocols: readonly string[]): URL | null {
  if (typeof value !== "string" || value.trim() === "") return null;
  let url: URL;
  try {
    url = new URL(value.trim());
  } catch {
    return null;
  }
  if (!protocols.includes(url.protocol) || url.host === "") return null;
  url.search = "";
  url.hash = "";
  url.pathname = url.pathname.replace(/\/+$/, "");
  return url;
}

function withoutTrailingSlash(url: URL): string {
  return url.href.replace(/\/+$/, "");
}

function webOrigin(pageOrigin: string | undefined): URL | null {
  return baseAddress(pageOrigin, WEB_PROTOCOLS);
}

export function backendEndpoints(base: URL): BackendEndpoints {
  const http = new URL(base.href);
  http.protocol = TO_HTTP[base.protocol] ?? "https:";
  const httpBase = withoutTrailingSlash(http);
  const ws = new URL(http.href);
  ws.protocol = http.protocol === "https:" ? "wss:" : "ws:";
  return {
    httpBase,
    syncUrl: `${withoutTrailingSlash(ws)}/api/sync`,
    healthUrl: `${httpBase}/healthz`,
  };
}

function readWindowButtons(value: unknown): WindowButtons {
  if (!isRecord(value)) return NO_WINDOW_BUTTONS;
  const { side, width } = value;
  if (side !== "left" && side !== "right") return NO_WINDOW_BUTTONS;
  if (typeof width !== "number" || !Number.isFinite(width) || width < 0) return NO_WINDOW_BUTTONS;
  return { side, width };
}

function readEnvironment(value: unknown): BuildEnvironment {
  return value === "local" || value === "dev" ? value : "production";
}

function readLabel(value: unknown): WindowLabel | undefined {
  return value === "main" || value === "quick" || value === "guides" ? value : undefined;
}

/** Resolves the injected object against the page's origin; never throws. */
export function resolveConfig(injected: unknown, pageOrigin: string | undefined): AppConfig {
  const raw = isRecord(injected) ? injected : {};
  const origin = webOrigin(pageOrigin);
  const webAddress = (value: unknown): string | null => {
    const url = baseAddress(value, WEB_PROTOCOLS) ?? origin;
    return url ? withoutTrailingSlash(url) : null;
  };
  const backendBase = baseAddress(raw.backendUrl, Object.keys(TO_HTTP)) ?? origin;
  const label = readLabel(raw.label);
  return {
    backend: backendBase ? backendEndpoints(backendBase) : null,
    authUrl: webAddress(raw.authUrl),
    releaseBase: webAddress(raw.releaseBase),
    iconBase: webAddress(raw.iconBase),
    environment: readEnvironment(raw.environment),
    windowButtons: readWindowButtons(raw.windowButtons),
    ...(label ? { label } : {}),
  };
}

let current: AppConfig | undefined;

/** The configuration of this document, read once: the shell injects it before the document starts. */
export function appConfig(): AppConfig {
  current ??= resolveConfig(window.__MORADUNE_CONFIG__, window.location.origin);
  return current;
}
