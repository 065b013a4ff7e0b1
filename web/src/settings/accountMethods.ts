// The account page's sign-in methods: their order, labels, and the hint chosen from them.

export const KNOWN_METHODS = ["google", "apple", "credential"] as const;
export type KnownMethod = (typeof KNOWN_METHODS)[number];

export const METHOD_LABELS: Record<KnownMethod, string> = {
  google: "Google",
  apple: "Apple",
  credential: "メールとパスワード",
};

/** The domain of Apple's "Hide My Email" addresses. */
export const APPLE_PRIVATE_RELAY_DOMAIN = "privaterelay.appleid.com";

export function isKnownMethod(id: string): id is KnownMethod {
  return (KNOWN_METHODS as readonly string[]).includes(id);
}

/** Unique; the known methods in their own order, then the others in locale order. */
export function orderedMethods(ids: readonly string[]): string[] {
  const unique = [...new Set(ids)];
  const known = KNOWN_METHODS.filter((id) => unique.includes(id));
  const others = unique.filter((id) => !isKnownMethod(id)).sort((a, b) => a.localeCompare(b));
  return [...known, ...others];
}

export function methodLabel(id: string): string {
  return isKnownMethod(id) ? METHOD_LABELS[id] : id;
}

function inRelayDomain(email: string | null, relayDomain: string): boolean {
  if (!email) return false;
  return email.trim().toLowerCase().endsWith(`@${relayDomain.toLowerCase()}`);
}

export function signInHint(
  methods: readonly string[],
  email: string | null,
  relayDomain: string = APPLE_PRIVATE_RELAY_DOMAIN,
): string | null {
  const google = methods.includes("google");
  const apple = methods.includes("apple");
  if (google && apple) return "GoogleとAppleのどちらからでもログインできます。";
  if (apple && inRelayDomain(email, relayDomain)) {
    return "Appleの「メールを非公開」でログインしています。Googleでログインすると、別のアカウントになります。";
  }
  if (google) return "Appleでログインしても、メールアドレスが同じなら同じアカウントになります。";
  if (apple) return "Googleでログインしても、メールアドレスが同じなら同じアカウントになります。";
  return null;
}

/** The avatar's letter: the address's first character in upper case, or null for the person icon. */
export function avatarInitial(email: string | null): string | null {
  const first = email ? Array.from(email.trim())[0] : undefined;
  return first ? first.toUpperCase() : null;
}
