// Creating or editing one time block: its title, days, hours, repetition and colour.

import { useState } from "react";
import { useMutation } from "../../backend/react";
import type { TimeBlock } from "../../domain/records";
import { DateOnlyField } from "../../planner/fields/DateOnlyField";
import { dateTextOf } from "../../planner/fields/localDates";
import { TimeField } from "../../planner/fields/TimeField";
import { DialogBody, DialogHeader, ModalDialog } from "../../planner/frame/ModalDialog";
import { RecurrenceControls } from "../../planner/recurrence/RecurrenceControls";
import { chooseFrequency, toggleWeekday } from "../../planner/recurrence/recurrenceRules";
import { ColourPicker } from "../palette/ColourPicker";
import { RecordDialogFooter } from "../RecordDialogFooter";
import { TITLE_LIMIT } from "../../domain/textLimits";
import { RecordField, RecordTitleRow, useRecordCall } from "../RecordEditing";
import { ErrorLine } from "../SettingsSection";
import { blockFields, draftOfBlock, lengthText, monthlyDayOf, newBlockDraft, type BlockDraft } from "./blockRules";

export function TimeBlockEditor({ block, onClose }: { block: TimeBlock | null; onClose: () => void }) {
  return (
    <ModalDialog onClose={onClose} boxClassName="record-dialog" testId="block-editor">
      <TimeBlockEditorContent block={block} />
    </ModalDialog>
  );
}

function TimeBlockEditorContent({ block }: { block: TimeBlock | null }) {
  const create = useMutation("recurring.create");
  const update = useMutation("recurring.update");
  const remove = useMutation("recurring.remove");
  const [draft, setDraft] = useState<BlockDraft>(() => (block ? draftOfBlock(block) : newBlockDraft(dateTextOf(Date.now()))));
  const { busy, error, run } = useRecordCall();
  const fields = blockFields(draft);
  const change = (next: Partial<BlockDraft>) => setDraft((previous) => ({ ...previous, ...next }));
  const changeRecurrence = (next: (recurrence: BlockDraft["recurrence"]) => BlockDraft["recurrence"]) =>
    setDraft((previous) => ({ ...previous, recurrence: next(previous.recurrence) }));

  const save = () => {
    if (!fields || busy !== null) return;
    void run("saving", () => (block ? update({ id: block._id, ...fields }) : create({ kind: "block", ...fields })));
  };
  const discard = () => {
    if (block && busy === null) void run("deleting", () => remove({ id: block._id }));
  };

  return (
    <>
      <DialogHeader title={block ? "タイムブロックを編集" : "新しいタイムブロック"} />
      <DialogBody>
        <RecordTitleRow
          mark={<span className="record-list__bar" style={{ backgroundColor: draft.color }} />}
          label="タイトル"
          placeholder="例: 就寝、夜ご飯"
          value={draft.title}
          maxLength={TITLE_LIMIT}
          onChange={(title) => change({ title })}
          onEnter={save}
        />
        <RecordField label="開始日">
          <DateOnlyField value={draft.startDate} onChange={(startDate) => change({ startDate })} testId="block-start-date" />
        </RecordField>
        <RecordField label="時間帯">
          <div className="record-dialog__times">
            <TimeField value={draft.startTime} onChange={(startTime) => change({ startTime })} label="開始時刻" testId="block-start" />
            <span>〜</span>
            <TimeField value={draft.endTime} onChange={(endTime) => change({ endTime })} label="終了時刻" testId="block-end" />
            <span className="record-dialog__length" data-testid="block-length">
              {lengthText(draft.startTime, draft.endTime)}
            </span>
          </div>
        </RecordField>
        <RecordField label="繰り返し">
          <RecurrenceControls
            frequency={draft.recurrence.frequency}
            onFrequency={(frequency) => {
              if (frequency !== "none") changeRecurrence((recurrence) => ({ ...chooseFrequency(recurrence, frequency), frequency }));
            }}
            interval={draft.recurrence.interval}
            onInterval={(interval) => changeRecurrence((recurrence) => ({ ...recurrence, interval }))}
            weekdays={draft.recurrence.weekdays}
            onToggleWeekday={(day) => changeRecurrence((recurrence) => ({ ...recurrence, weekdays: toggleWeekday(recurrence.weekdays, day) }))}
            {...(monthlyDayOf(draft) !== undefined && { monthlyDay: monthlyDayOf(draft)! })}
            offerNone={false}
          />
        </RecordField>
        <RecordField label="終了日">
          <DateOnlyField
            value={draft.recurrence.endDate}
            onChange={(endDate) => changeRecurrence((recurrence) => ({ ...recurrence, endDate }))}
            placeholder="終了日なし"
            clearLabel="終了日をクリア（終了日なし）"
            testId="block-end-date"
          />
        </RecordField>
        <RecordField label="色">
          <ColourPicker value={draft.color} onChange={(color) => change({ color })} />
        </RecordField>
        <ErrorLine message={error} />
      </DialogBody>
      <RecordDialogFooter
        isNew={block === null}
        deleteTitle="タイムブロックを削除"
        confirmText="今後の予定も削除されます"
        canSave={fields !== null}
        busy={busy !== null}
        saving={busy === "saving"}
        onSave={save}
        onDelete={discard}
      />
    </>
  );
}
