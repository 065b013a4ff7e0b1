// The session cookies kept by the authentication client itself inside the shell, where the
// web view's own cookie store does not reach the native HTTP client.

export interface StoredCookie {
  name: string;
  value: string;
  /** Epoch ms; null for a cookie that lasts as long as it is kept. */
  expiresAt: number | null;
}

const COOKIE_NAME = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;

/** One Set-Cookie header; null when it is not a cookie. Max-Age wins over Expires. */
export function parseSetCookie(header: string, now: number): StoredCookie | null {
  const [pair = "", ...attributes] = header.split(";");
  const equals = pair.indexOf("=");
  if (equals <= 0) return null;
  const name = pair.slice(0, equals).trim();
  if (!COOKIE_NAME.test(name)) return null;
  let value = pair.slice(equals + 1).trim();
  if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.slice(1, -1);
  let maxAge: number | null = null;
  let expires: number | null = null;
  for (const attribute of attributes) {
    const at = attribute.indexOf("=");
    const key = (at < 0 ? attribute : attribute.slice(0, at)).trim().toLowerCase();
    const text = at < 0 ? "" : attribute.slice(at + 1).trim();
    if (key === "max-age" && /^-?\d+$/.test(text)) maxAge = Number(text);
    if (key === "expires") {
      const when = Date.parse(text);
      if (Number.isFinite(when)) expires = when;
    }
  }
  const expiresAt = maxAge !== null ? now + maxAge * 1000 : expires;
  return { name, value, expiresAt };
}

/** The jar after the answer's Set-Cookie headers: same names are replaced, expired ones dropped. */
export function mergeCookies(jar: readonly StoredCookie[], setCookies: readonly string[], now: number): StoredCookie[] {
  const byName = new Map(jar.map((cookie) => [cookie.name, cookie]));
  for (const header of setCookies) {
    const cookie = parseSetCookie(header, now);
    if (cookie) byName.set(cookie.name, cookie);
  }
  return [...byName.values()].filter((cookie) => !isExpired(cookie, now));
}

function isExpired(cookie: StoredCookie, now: number): boolean {
  return cookie.expiresAt !== null && cookie.expiresAt <= now;
}

/** The Cookie header for a request, or null when no unexpired cookie is kept. */
export function cookieHeader(jar: readonly StoredCookie[], now: number): string | null {
  const live = jar.filter((cookie) => !isExpired(cookie, now));
  return live.length === 0 ? null : live.map((cookie) => `${cookie.name}=${cookie.value}`).join("; ");
}

/** The stored jar; anything unreadable counts as empty. */
export function readJar(text: string | null): StoredCookie[] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (item): item is StoredCookie =>
      typeof item === "object" &&
      item !== null &&
      typeof item.name === "string" &&
      COOKIE_NAME.test(item.name) &&
      typeof item.value === "string" &&
      (item.expiresAt === null || (typeof item.expiresAt === "number" && Number.isFinite(item.expiresAt))),
  );
}
