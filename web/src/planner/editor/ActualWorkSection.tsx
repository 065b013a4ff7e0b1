// The editor's "実績": the task's start and stop, and the spans of work it has had, each editable with
// the schedule's time fields and removable.

import { useState } from "react";
import { useQuery } from "../../backend/react";
import type { Id, Task, WorkSpan } from "../../domain/records";
import { runningMinutes } from "../../domain/workSpans";
import { useWorkSpanOperations } from "../../domainReact/workSpanOperations";
import { formatInstantTime, localPreferences, usePreference, type TimeFormat } from "../../prefs";
import { failureText } from "../../session/sessionState";
import { ErrorLine } from "../../settings/SettingsSection";
import { DateOnlyField } from "../fields/DateOnlyField";
import { dateTextOf, shortDateLabel } from "../fields/localDates";
import { TimeField } from "../fields/TimeField";
import { endDaysLabel, MAX_END_DAYS } from "../fields/timeRange";
import { useMinuteClock } from "../frame/minuteClock";
import { runningText } from "../workTimer/runningText";
import { WorkTimerButton } from "../workTimer/WorkTimerButton";
import { TrashIcon } from "./icons";
import { shownSpanMinutes, spanDraftOf, spanEndDays, spanTimesOf, type SpanDraft } from "./spanDraft";

export interface ActualWorkSectionProps {
  task: Task;
  /** Offered for an open task, and for the running one. */
  canStart: boolean;
  running: boolean;
  onStart(): void;
  onStop(): void;
  disabled: boolean;
}

const NO_SPANS: WorkSpan[] = [];

export function ActualWorkSection({ task, canStart, running, onStart, onStop, disabled }: ActualWorkSectionProps) {
  const spans = useQuery<WorkSpan[]>("workSpans.ofTask", { taskId: task._id }) ?? NO_SPANS;
  const now = useMinuteClock();
  const format = usePreference(localPreferences().timeFormat);
  const [editing, setEditing] = useState<Id | null>(null);
  const [error, setError] = useState<string | null>(null);
  const operations = useWorkSpanOperations();
  const sorted = [...spans].sort((a, b) => a.startedAt - b.startedAt);
  const total = sorted.reduce((sum, span) => sum + minutesOf(span, now), 0);

  const call = (promise: Promise<void>, after?: () => void) => {
    setError(null);
    promise.then(after, (reason: unknown) => setError(failureText(reason)));
  };

  return (
    <section className="task-editor__section" aria-labelledby={`actual-${task._id}`} data-testid="actual-work">
      <div className="task-editor__section-head">
        <span className="task-editor__label" id={`actual-${task._id}`}>
          実績
        </span>
        {sorted.length > 0 ? <span className="actual-work__total">合計 {runningText(total)}</span> : null}
        {canStart || running ? <WorkTimerButton withText running={running} onStart={onStart} onStop={onStop} disabled={disabled} /> : null}
      </div>
      {sorted.length === 0 ? (
        <p className="actual-work__empty">{canStart ? "まだ記録がありません。「開始」で取り組んだ時間を記録できます" : "記録はありません"}</p>
      ) : (
        <ul className="actual-work__spans">
          {sorted.map((span) =>
            editing === span._id ? (
              <SpanEditor
                key={span._id}
                span={span}
                onSave={(times) => call(operations.update({ id: span._id, ...times }), () => setEditing(null))}
                onCancel={() => {
                  setError(null);
                  setEditing(null);
                }}
                onUnreadable={() => setError("日付または時刻が正しくありません")}
              />
            ) : (
              <SpanRow
                key={span._id}
                span={span}
                now={now}
                format={format}
                disabled={disabled}
                onEdit={() => {
                  setError(null);
                  setEditing(span._id);
                }}
                onRemove={() => call(operations.remove(span._id))}
              />
            ),
          )}
        </ul>
      )}
      <ErrorLine message={error} />
    </section>
  );
}

/** An ended span reads as its shown times do; a running one as the title bar counts it. */
function minutesOf(span: WorkSpan, now: number): number {
  return span.endedAt === undefined ? runningMinutes(span, now) : shownSpanMinutes({ ...span, endedAt: span.endedAt });
}

function spanText(span: WorkSpan, format: TimeFormat): string {
  const today = dateTextOf(Date.now());
  const start = `${shortDateLabel(dateTextOf(span.startedAt), today)} ${formatInstantTime(span.startedAt, format)}`;
  if (span.endedAt === undefined) return `${start}〜`;
  const sameDay = dateTextOf(span.endedAt) === dateTextOf(span.startedAt);
  const end = sameDay ? formatInstantTime(span.endedAt, format) : `${shortDateLabel(dateTextOf(span.endedAt), today)} ${formatInstantTime(span.endedAt, format)}`;
  return `${start}〜${end}`;
}

function SpanRow({
  span,
  now,
  format,
  disabled,
  onEdit,
  onRemove,
}: {
  span: WorkSpan;
  now: number;
  format: TimeFormat;
  disabled: boolean;
  onEdit(): void;
  onRemove(): void;
}) {
  const text = spanText(span, format);
  const running = span.endedAt === undefined;
  return (
    <li className={`actual-work__span${running ? " is-running" : ""}`} data-testid="work-span">
      <span className="actual-work__times">{text}</span>
      <span className="actual-work__minutes">{running ? `計測中 ${runningText(minutesOf(span, now))}` : runningText(minutesOf(span, now))}</span>
      <span className="task-editor__spacer" />
      <button type="button" className="settings-button actual-work__button" aria-label={`${text}の実績を編集`} title="編集" disabled={disabled} onClick={onEdit}>
        編集
      </button>
      <button
        type="button"
        className="settings-button settings-button--danger actual-work__button"
        aria-label={`${text}の実績を削除`}
        title="削除"
        disabled={disabled}
        onClick={onRemove}
      >
        <TrashIcon />
      </button>
    </li>
  );
}

function SpanEditor({
  span,
  onSave,
  onCancel,
  onUnreadable,
}: {
  span: WorkSpan;
  onSave(times: { startedAt: number; endedAt?: number }): void;
  onCancel(): void;
  onUnreadable(): void;
}) {
  const [draft, setDraft] = useState<SpanDraft>(() => spanDraftOf(span));
  const change = (fields: Partial<SpanDraft>) => setDraft((previous) => ({ ...previous, ...fields }));
  const running = span.endedAt === undefined;
  const save = () => {
    const times = spanTimesOf(draft, span);
    if (times) onSave(times);
    else onUnreadable();
  };
  return (
    <li className="actual-work__span is-editing" data-testid="work-span-editor">
      <DateOnlyField value={draft.dateStr} onChange={(dateStr) => change({ dateStr })} testId="span-date" />
      <span className="time-range">
        <TimeField label="実績の開始時刻" testId="span-start" value={draft.startTime} onChange={(startTime) => change({ startTime })} />
        <span className="time-range__dash">〜</span>
        {running ? (
          <span className="actual-work__minutes">計測中</span>
        ) : (
          <>
            <select
              className="time-range__end-day"
              aria-label="実績の終了日"
              value={spanEndDays(draft)}
              onChange={(event) => change({ endDays: Number(event.target.value) })}
            >
              {Array.from({ length: MAX_END_DAYS + 1 }, (_, days) => (
                <option key={days} value={days}>
                  {endDaysLabel(days)}
                </option>
              ))}
            </select>
            <TimeField label="実績の終了時刻" testId="span-end" value={draft.endTime} onChange={(endTime) => change({ endTime })} />
          </>
        )}
      </span>
      <span className="actual-work__actions">
        <button type="button" className="settings-button settings-button--primary actual-work__button" onClick={save}>
          保存
        </button>
        <button type="button" className="settings-button actual-work__button" onClick={onCancel}>
          キャンセル
        </button>
      </span>
    </li>
  );
}
