// The "通知" page: the daily review and the task reminders. Every change saves the whole record
// with the one field changed.

import type { ReactNode } from "react";
import { TimeField } from "../planner/fields/TimeField";
import { REMINDER_LEADS, type DailyReviewSettings, type TaskReminderSettings } from "../prefs";
import { documentNotifications, ensureNotificationPermission, useReminderPreferences } from "../reminders";
import { SettingsSection } from "./SettingsSection";
import "./notifications.css";

export function leadLabel(minutes: number): string {
  return minutes === 0 ? "ちょうど" : `${minutes}分前`;
}

function ReminderRow({
  label,
  hint,
  checked,
  onToggle,
  control,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onToggle: (on: boolean) => void;
  control?: ReactNode;
}) {
  return (
    <div className="reminder-row">
      <label className="reminder-row__toggle">
        <input type="checkbox" role="switch" checked={checked} onChange={(event) => onToggle(event.target.checked)} />
        <span className="reminder-row__text">
          <span className="reminder-row__label">{label}</span>
          {hint ? <span className="reminder-row__hint">{hint}</span> : null}
        </span>
      </label>
      {control ? <div className="reminder-row__control">{control}</div> : null}
    </div>
  );
}

export function NotificationsPage() {
  const { dailyReview, taskNotify, setDailyReview, setTaskNotify } = useReminderPreferences();
  const review = <K extends keyof DailyReviewSettings>(field: K, value: DailyReviewSettings[K]) => setDailyReview({ ...dailyReview, [field]: value });
  const notify = <K extends keyof TaskReminderSettings>(field: K, value: TaskReminderSettings[K]) => setTaskNotify({ ...taskNotify, [field]: value });

  return (
    <div className="settings-sections">
      <SettingsSection
        title="デイリーレビュー"
        description="一日の終わりに、今日を振り返って明日の予定を立てる時間です。決めた時刻に通知します。アプリを起動している間だけ鳴ります。"
      >
        <div className="reminder-rows">
          <ReminderRow
            label="毎日通知する"
            checked={dailyReview.enabled}
            onToggle={(on) => {
              review("enabled", on);
              if (on) void ensureNotificationPermission(documentNotifications());
            }}
            control={<TimeField label="通知時刻" value={dailyReview.timeOfDay} onChange={(value) => review("timeOfDay", value)} testId="review-time" />}
          />
          <ReminderRow label="週末は鳴らさない" hint="土曜と日曜は通知しません" checked={dailyReview.skipWeekends} onToggle={(on) => review("skipWeekends", on)} />
        </div>
      </SettingsSection>
      <hr className="settings-divider" />
      <SettingsSection title="予定の通知">
        <div className="reminder-rows">
          <ReminderRow
            label="開始前に通知"
            checked={taskNotify.startEnabled}
            onToggle={(on) => notify("startEnabled", on)}
            control={
              <select
                className="reminder-row__select"
                aria-label="通知のタイミング"
                value={taskNotify.startBeforeMin}
                disabled={!taskNotify.startEnabled}
                onChange={(event) => notify("startBeforeMin", Number(event.target.value))}
              >
                {/* A lead from another device outside the choices still shows as itself. */}
                {(REMINDER_LEADS as readonly number[]).includes(taskNotify.startBeforeMin) ? null : (
                  <option value={taskNotify.startBeforeMin}>{leadLabel(taskNotify.startBeforeMin)}</option>
                )}
                {REMINDER_LEADS.map((minutes) => (
                  <option key={minutes} value={minutes}>
                    {leadLabel(minutes)}
                  </option>
                ))}
              </select>
            }
          />
          <ReminderRow
            label="終了時刻に未完了なら通知"
            hint="タスクのみ。終了予定時刻に完了していなければ通知します"
            checked={taskNotify.endEnabled}
            onToggle={(on) => notify("endEnabled", on)}
          />
          <ReminderRow
            label="実行中のタスクが予定の長さを超えたら通知"
            hint="「開始」したタスクを、予定の長さが過ぎても停止していなければ通知します"
            checked={taskNotify.overrunEnabled}
            onToggle={(on) => notify("overrunEnabled", on)}
          />
          <ReminderRow
            label="タイムブロックも通知する"
            hint="就寝・夕食など完了操作の無い予定の開始前にも通知します"
            checked={taskNotify.includeBlocks}
            onToggle={(on) => notify("includeBlocks", on)}
          />
          <ReminderRow
            label="Googleカレンダーの予定も通知する"
            hint="時刻指定の予定の開始前に通知します（終日の予定は対象外）"
            checked={taskNotify.gcalEnabled}
            onToggle={(on) => notify("gcalEnabled", on)}
          />
        </div>
      </SettingsSection>
    </div>
  );
}
