// The pieces of a desktop sign-in that need no screen: the challenge and the connect page's address.

/** "email": the connect page's own e-mail and password form, with no outside provider. */
export type SignInProvider = "email" | "google" | "apple";

export function base64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** 32 random bytes as base64url without padding: 43 characters. */
export function makeChallenge(fill: (bytes: Uint8Array<ArrayBuffer>) => void = (bytes) => crypto.getRandomValues(bytes)): string {
  const bytes = new Uint8Array(32);
  fill(bytes);
  return base64Url(bytes);
}

/** The authentication service's connect page for this challenge, `challenge` first. */
export function connectAddress(authUrl: string, challenge: string, provider: SignInProvider): string {
  const query = new URLSearchParams([["challenge", challenge]]);
  if (provider !== "email") query.set("provider", provider);
  return `${authUrl.replace(/\/+$/, "")}/connect-desktop?${query.toString()}`;
}
