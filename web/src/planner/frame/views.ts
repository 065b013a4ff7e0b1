export type ViewId = "calendar" | "agenda" | "done";

export const NAVIGATION: readonly { id: ViewId; label: string }[] = [
  { id: "calendar", label: "カレンダー" },
  { id: "agenda", label: "予定一覧" },
  { id: "done", label: "完了タスク" },
];

export const ENVIRONMENT_BADGES = {
  local: { text: "local", tone: "info", tooltip: "ローカル（このコンピューターで動かしている開発用のアプリ）" },
  dev: { text: "dev", tone: "warning", tooltip: "開発版（クラウドdev環境に接続）" },
} as const;
