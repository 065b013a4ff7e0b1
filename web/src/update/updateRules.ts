// The update flow's rules as plain functions: whether to check, the error texts, the progress
// fraction and the relative time of the last check.

export type UpdateStatus =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "downloading"; downloaded: number; total: number | null }
  | { kind: "ready"; version: string }
  | { kind: "error"; message: string; version: string | null };

export interface UpdateState {
  status: UpdateStatus;
  currentVersion: string;
  lastCheckedAt: number | null;
  fromDiskImage: boolean;
}

export const INITIAL_VERSION = "0.13.1";
export const FIRST_CHECK_DELAY_MS = 10_000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const VISIBLE_CHECK_GAP_MS = 3_600_000;
export const SECTION_CHECK_GAP_MS = 60_000;

export function initialUpdateState(): UpdateState {
  return { status: { kind: "idle" }, currentVersion: INITIAL_VERSION, lastCheckedAt: null, fromDiskImage: false };
}

export interface CheckOptions {
  manual?: boolean;
  minIntervalMs?: number;
}

export function shouldCheck(state: UpdateState, now: number, options: CheckOptions = {}): boolean {
  if (state.fromDiskImage) return false;
  const { kind } = state.status;
  if (kind === "checking" || kind === "downloading" || kind === "ready") return false;
  if (options.manual || state.lastCheckedAt === null) return true;
  return now - state.lastCheckedAt >= (options.minIntervalMs ?? CHECK_INTERVAL_MS);
}

export const SIGNATURE_FAILED = "更新ファイルの署名を確認できませんでした";
export const REPLACE_FAILED = "アプリを置き換えられませんでした";
export const CHECK_FAILED = "更新を確認できませんでした";
export const UPDATE_FAILED = "更新に失敗しました";

const ERROR_TEXTS: ReadonlyArray<readonly [readonly string[], string]> = [
  [["signature", "minisign"], SIGNATURE_FAILED],
  [["permission denied", "read-only"], REPLACE_FAILED],
  [
    [
      // No network, name resolution, TLS and the release host's own answers, as libsoup, GIO
      // and the shell's updater word them.
      "network",
      "timeout",
      "timed out",
      "time out",
      "dns",
      "connect",
      "resolv",
      "name or service",
      "no route to host",
      "tls",
      "certificate",
      "handshake",
      "answered http",
      "redirect",
    ],
    CHECK_FAILED,
  ],
];

const ADDRESS = /\b[a-z][a-z0-9+.-]*:\/\//i;

function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string")
    return (failure as { message: string }).message;
  return String(failure);
}

export function translateUpdateError(failure: unknown): string {
  const text = failureText(failure);
  const lowered = text.toLowerCase();
  for (const [words, message] of ERROR_TEXTS) if (words.some((word) => lowered.includes(word))) return message;
  // A message that carries an address is the HTTP stack's, never a text for the user.
  if (ADDRESS.test(text)) return UPDATE_FAILED;
  return text.trim() || UPDATE_FAILED;
}

/** downloaded / total in [0, 1], or null when there is no usable total (an indeterminate bar). */
export function progressFraction(downloaded: number, total: number | null): number | null {
  if (total === null || !(total > 0)) return null;
  return Math.min(1, Math.max(0, downloaded / total));
}

export function relativeCheckTime(lastCheckedAt: number | null, now: number): string | null {
  if (lastCheckedAt === null) return null;
  const minutes = Math.floor((now - lastCheckedAt) / 60_000);
  if (minutes < 1) return "たった今確認";
  if (minutes < 60) return `${minutes}分前に確認`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}時間前に確認`;
  return `${Math.floor(hours / 24)}日前に確認`;
}

/** The package under the release base that a user can fetch by hand after a failure. */
export function packageAddress(releaseBase: string, version: string): string {
  return `${releaseBase}/Moradune_${version}_x86_64.tar.gz`;
}

export const UP_TO_DATE = "お使いのバージョンが最新です";

/** What a manual check tells once its status settles; the id makes a new one replace the last. */
export interface ManualCheckMessage {
  id: "updater";
  variant: "info" | "warning";
  message: string;
  /** Where the package can be fetched by hand, when the failed update's version is known. */
  packageAddress?: string;
}

export function manualCheckMessage(status: UpdateStatus, releaseBase: string | null): ManualCheckMessage | null {
  if (status.kind === "idle") return { id: "updater", variant: "info", message: UP_TO_DATE };
  if (status.kind !== "error") return null;
  return {
    id: "updater",
    variant: "warning",
    message: status.message,
    ...(status.version && releaseBase ? { packageAddress: packageAddress(releaseBase, status.version) } : {}),
  };
}
