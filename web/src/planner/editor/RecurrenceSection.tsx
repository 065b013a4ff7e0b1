// The editor's "繰り返し" section: the controls once the task's rule has loaded, the notes that go
// with them and the end date.

import type { Dispatch, SetStateAction } from "react";
import { DateOnlyField } from "../fields/DateOnlyField";
import { dateParts } from "../fields/localDates";
import { RecurrenceControls } from "../recurrence/RecurrenceControls";
import { chooseFrequency, toggleWeekday, type RecurrenceState } from "../recurrence/recurrenceRules";
import { isAllDayDraft, type ScheduleDraft } from "./scheduleDraft";

export interface RecurrenceSectionProps {
  state: RecurrenceState;
  onChange: Dispatch<SetStateAction<RecurrenceState>>;
  draft: ScheduleDraft;
  recurring: boolean;
  ruleLoading: boolean;
  busy: boolean;
}

export function RecurrenceSection({ state, onChange, draft, recurring, ruleLoading, busy }: RecurrenceSectionProps) {
  const hasDate = draft.dateStr !== "";
  const monthlyDay = dateParts(draft.dateStr)?.day;
  return (
    <section className="task-editor__section" data-testid="recurrence-section">
      <div className="task-editor__section-head">
        <span className="task-editor__label">繰り返し</span>
        {recurring ? <span className="task-editor__note">変更は今後の予定にも反映されます</span> : null}
      </div>
      {recurring && ruleLoading ? (
        <p className="task-editor__note">読み込み中…</p>
      ) : (
        <>
          {!hasDate ? <p className="task-editor__note">日付を設定すると繰り返せます</p> : null}
          <RecurrenceControls
            frequency={state.frequency}
            onFrequency={(frequency) => onChange((previous) => chooseFrequency(previous, frequency))}
            interval={state.interval}
            onInterval={(interval) => onChange((previous) => ({ ...previous, interval }))}
            weekdays={state.weekdays}
            onToggleWeekday={(day) => onChange((previous) => ({ ...previous, weekdays: toggleWeekday(previous.weekdays, day) }))}
            {...(monthlyDay !== undefined ? { monthlyDay } : {})}
            offerNone
            disabled={!hasDate}
          />
          {state.frequency !== "none" && isAllDayDraft(draft) ? <p className="task-editor__note">終日の予定として繰り返します</p> : null}
          {state.frequency !== "none" ? (
            <div className="task-editor__inline">
              <span className="task-editor__label">終了日</span>
              <DateOnlyField
                value={state.endDate}
                onChange={(endDate) => onChange((previous) => ({ ...previous, endDate }))}
                placeholder="終了日なし"
                clearLabel="終了日をクリア（終了日なし）"
                disabled={busy}
                testId="recurrence-end"
              />
            </div>
          ) : null}
        </>
      )}
    </section>
  );
}
