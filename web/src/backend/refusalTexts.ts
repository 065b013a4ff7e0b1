// What a Japanese screen says for a refusal, chosen by its stable code and details: the
// backend's English message is for the log only. The server's codes are listed in
// docs/functions.md; the client adds its own for failures that never reached the server.
//
// A new code gets its line in REFUSAL_TEXTS (a test goes through every documented code).

import type { JsonValue } from "./json";

export type RefusalDetails = Readonly<Record<string, JsonValue>>;

/** The client's own codes, beside the server's. */
export const CLIENT_CODES = {
  /** An action whose answer was lost with the connection: it may or may not have run. */
  connectionLost: "connection_lost",
  /** A call that could not be sent in time: it was never sent and never will be. */
  callNotSent: "call_not_sent",
  /** A mutation sent but not answered in time: it goes again with its key, applied at most once. */
  callUnanswered: "call_unanswered",
} as const;

/** Shown for a code this client does not know (a newer server's). */
export const UNKNOWN_REFUSAL = "サーバーがこの操作を受け付けませんでした。";

// What the user calls each argument the documents send.
const ARGUMENT_LABELS: Readonly<Record<string, string>> = {
  title: "タイトル",
  notes: "メモ",
  name: "名前",
  categoryName: "カテゴリ名",
  durationMin: "所要時間",
  scheduledStart: "開始日時",
  body: "本文",
  emoji: "絵文字",
  displayName: "表示名",
  color: "色",
  displayColor: "色",
  timeOfDay: "時刻",
  startDate: "開始日",
  endDate: "終了日",
  interval: "間隔",
  weekdays: "曜日",
  leadMin: "通知のタイミング",
  from: "期間",
  to: "期間",
  timeMin: "期間",
  timeMax: "期間",
  url: "カレンダーのアドレス",
  startedAt: "開始時刻",
  endedAt: "終了時刻",
};

const RECORD_NAMES: Readonly<Record<string, string>> = {
  task: "このタスク",
  category: "このカテゴリ",
  recurringRule: "この繰り返し",
  calendar: "このカレンダー",
  googleConnection: "このGoogleアカウントの接続",
  calendarSubscription: "この購読カレンダー",
  workSpan: "この実績",
};

const CONFLICT_TEXTS: Readonly<Record<string, string>> = {
  blockToInbox: "時間ブロックはインボックスに戻せません。",
  carriedToInbox: "繰り越したタスクはインボックスに戻せません。",
  blockCarried: "時間ブロックは繰り越せません。",
  unscheduledCarried: "日時が決まっていないタスクは繰り越せません。",
  notOpenCarried: "未完了のタスクだけを繰り越せます。",
  alreadyContinued: "このタスクはすでに繰り越されています。",
  blockOccurrence: "時間ブロックの回からは繰り返しを作れません。",
  alreadyRepeats: "このタスクにはすでに繰り返しが設定されています。",
  unscheduledRepeat: "繰り返すには、先に日時を決めてください。",
  unscheduledOccurrence: "この回には日時がありません。",
  notRepeating: "このタスクは繰り返しではありません。",
  feedOff: "カレンダーの購読用アドレスはまだありません。先にアドレスを作ってください。",
  alreadySubscribed: "このカレンダーはすでに購読しています。",
  blockStarted: "時間ブロックは開始できません。",
  notOpenStarted: "完了または繰り越したタスクは開始できません。",
};

const PROVIDER_NAMES: Readonly<Record<string, string>> = { google: "Google", apple: "Apple", publishedCalendar: "カレンダーの配信元" };

// Beyond this an argument's limits are instants, which read better as years.
const LARGEST_PLAIN_NUMBER = 1e12;

function text(details: RefusalDetails, key: string): string | undefined {
  const value = details[key];
  return typeof value === "string" ? value : undefined;
}

function count(details: RefusalDetails, key: string): number | undefined {
  const value = details[key];
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function argumentText(details: RefusalDetails): string {
  const argument = text(details, "argument") ?? "";
  const label = ARGUMENT_LABELS[argument.slice(argument.lastIndexOf(".") + 1)];
  const subject = label ?? "入力した値";
  switch (text(details, "problem")) {
    case "required":
    case "empty":
      return label ? `${label}を入力してください。` : "必要な項目が入力されていません。";
    case "tooLong": {
      const max = count(details, "maxCharacters");
      return max === undefined ? `${subject}が長すぎます。` : `${subject}は${max}文字以内で入力してください。`;
    }
    case "outOfRange": {
      const min = count(details, "min");
      const max = count(details, "max");
      if (max !== undefined && max >= LARGEST_PLAIN_NUMBER) return "日時は1970年から9999年の範囲で指定してください。";
      if (min === undefined || max === undefined) return `${subject}が範囲の外です。`;
      return `${subject}は${min}から${max}の範囲で指定してください。`;
    }
    case "inconsistent":
      return `${subject}がほかの項目と合っていません。`;
    default:
      return `${subject}が正しくありません。`;
  }
}

type TextOf = (details: RefusalDetails) => string;

const RETRY_LATER = "しばらくしてからもう一度お試しください。";

const REFUSAL_TEXTS: Readonly<Record<string, TextOf>> = {
  invalid_argument: argumentText,
  invalid_message: () => `サーバーとのやり取りに問題がありました。${RETRY_LATER}`,
  message_too_large: () => "内容が大きすぎるため送信できません。",
  unknown_function: () => "この操作はお使いのサーバーでは使えません。アプリとサーバーを最新版にしてください。",
  wrong_kind: () => "この操作はお使いのサーバーでは使えません。アプリとサーバーを最新版にしてください。",
  not_authenticated: () => "ログインの確認が取れませんでした。もう一度ログインしてください。",
  not_found: (details) => {
    const record = RECORD_NAMES[text(details, "record") ?? ""];
    return record ? `${record}は見つかりません。ほかの画面で削除された可能性があります。` : "対象が見つかりません。削除された可能性があります。";
  },
  conflict: (details) => CONFLICT_TEXTS[text(details, "reason") ?? ""] ?? "今の状態ではこの操作はできません。",
  limit_reached: (details) => {
    const limit = count(details, "limit");
    const what = text(details, "what");
    if (limit !== undefined && what === "subscriptions") return `購読できるカレンダーは${limit}件までです。`;
    if (limit !== undefined && what === "googleAccounts") return `連携できるGoogleアカウントは${limit}件までです。`;
    return `同時に扱える数の上限に達しました。${RETRY_LATER}`;
  },
  expired: () => "期限が切れたか、すでに使われています。もう一度はじめからお試しください。",
  forbidden: () => "この操作は許可されていません。",
  rate_limited: () => `試行の回数が多すぎます。${RETRY_LATER}`,
  not_configured: (details) =>
    text(details, "provider") === "google"
      ? "このサーバーではGoogleカレンダー連携が設定されていません。"
      : text(details, "provider") === "calendarFeed"
        ? "このサーバーはこのコンピューターの中だけで動いているため、ほかのカレンダーから購読できるアドレスを作れません。"
        : "このサーバーでは設定されていない機能です。",
  reauth_required: (details) =>
    `${PROVIDER_NAMES[text(details, "provider") ?? ""] ?? "連携先"}のアクセス許可が切れました。再認証してください。`,
  provider_failed: (details) =>
    `${PROVIDER_NAMES[text(details, "provider") ?? ""] ?? "連携先"}と通信できませんでした。${RETRY_LATER}`,
  storage_unavailable: () => "サーバーのデータベースに書き込めないため、保存できませんでした。サーバーの管理者に連絡してください。",
  internal: () => `サーバーでエラーが発生しました。${RETRY_LATER}`,
  [CLIENT_CODES.connectionLost]: () => "サーバーとの接続が切れたため、操作が完了したか確かめられませんでした。",
  [CLIENT_CODES.callNotSent]: () => "サーバーに接続できないため送信できませんでした。接続が戻ってからもう一度お試しください",
  [CLIENT_CODES.callUnanswered]: () => "サーバーから応答がありません。接続が戻りしだい自動で送り直します（二重には保存されません）",
};

/** The codes this client has words for. */
export const KNOWN_CODES: readonly string[] = Object.keys(REFUSAL_TEXTS);

/** The Japanese text for a refusal; a code this client does not know gets a general one. */
export function refusalText(code: string | undefined, details: RefusalDetails = {}): string {
  const textOf = code === undefined ? undefined : REFUSAL_TEXTS[code];
  return textOf ? textOf(details) : UNKNOWN_REFUSAL;
}
