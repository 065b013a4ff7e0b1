// How one Google calendar is shown here: its display name, icon and colour. Google's own name,
// icon and colour stay as they are.

import { useState } from "react";
import { useMutation } from "../../backend/react";
import type { ConnectedCalendar } from "../../domain/records";
import { EmojiImage } from "../../emoji/EmojiImage";
import { EmojiPicker } from "../../emoji/EmojiPicker";
import { DialogBody, DialogFooter, DialogHeader, ModalDialog, useCloseDialog } from "../../planner/frame/ModalDialog";
import { isComposing } from "../../quick/form/keyboard";
import { failureText } from "../../session/sessionState";
import { ColourPicker } from "../palette/ColourPicker";
import { ErrorLine } from "../SettingsSection";
import { appearanceArgs, DISPLAY_NAME_LIMIT, shownColour, shownEmoji, shownName, type AppearanceArgs, type AppearanceDraft } from "./calendarRules";

/** The calendar's own look and what the dialog says: Google's calendars, or published ones. */
type ShownCalendar = Pick<ConnectedCalendar, "_id" | "name" | "color" | "displayName" | "emoji" | "emojiSvg" | "displayColor">;

const TEXTS = {
  google: {
    title: "Googleカレンダーの表示設定",
    subtitle: "Google側の名前・アイコン・色は変更されません",
    resetColour: " Googleの色に戻す",
    nameHint: "空欄の場合はGoogleカレンダー本来の名前を使います。",
  },
  published: {
    title: "購読カレンダーの表示設定",
    subtitle: "配信元の名前・色は変更されません",
    resetColour: " 元の色に戻す",
    nameHint: "空欄の場合はカレンダー本来の名前を使います。",
  },
};

export function CalendarAppearanceDialog({
  calendar,
  onClose,
  kind = "google",
  save,
}: {
  calendar: ShownCalendar;
  onClose: () => void;
  kind?: keyof typeof TEXTS;
  /** Saves the look; by default a Google calendar's. */
  save?: (args: AppearanceArgs) => Promise<unknown>;
}) {
  return (
    <ModalDialog onClose={onClose} boxClassName="record-dialog google-appearance" testId="calendar-appearance">
      <AppearanceContent calendar={calendar} texts={TEXTS[kind]} save={save} />
    </ModalDialog>
  );
}

function AppearanceContent({
  calendar,
  texts,
  save: saveLook,
}: {
  calendar: ShownCalendar;
  texts: (typeof TEXTS)["google"];
  save: ((args: AppearanceArgs) => Promise<unknown>) | undefined;
}) {
  const close = useCloseDialog();
  const updateGoogle = useMutation<AppearanceArgs>("googleCalendar.updateCalendarAppearance");
  const update = saveLook ?? updateGoogle;
  const [draft, setDraft] = useState<AppearanceDraft>(() => ({
    displayName: calendar.displayName ?? "",
    emoji: calendar.emoji,
    emojiSvg: calendar.emojiSvg,
    displayColor: calendar.displayColor,
  }));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const colour = shownColour({ color: calendar.color, displayColor: draft.displayColor });
  const name = shownName({ name: calendar.name, displayName: draft.displayName });

  const save = async () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    try {
      await update(appearanceArgs(calendar._id, draft));
    } catch (reason) {
      setError(failureText(reason));
      setSaving(false);
      return;
    }
    close();
  };

  return (
    <>
      <DialogHeader title={texts.title} subtitle={texts.subtitle} />
      <DialogBody>
        <div
          className="google-appearance__preview"
          style={{ background: `${colour}14`, border: `1px solid ${colour}66`, borderTop: `3px solid ${colour}` }}
          data-testid="calendar-preview"
        >
          <EmojiImage name={shownEmoji(draft)} svg={draft.emojiSvg} size={28} />
          <div>
            <div className="google-appearance__name">{name}</div>
            <div className="google-appearance__original">元の名前: {calendar.name}</div>
          </div>
        </div>
        <div className="record-dialog__field">
          <div className="google-appearance__label-row">
            <span className="record-dialog__label">色</span>
            <button type="button" className="google-appearance__reset" onClick={() => setDraft((previous) => ({ ...previous, displayColor: undefined }))}>
              {texts.resetColour}
            </button>
          </div>
          <ColourPicker value={colour} onChange={(displayColor) => setDraft((previous) => ({ ...previous, displayColor }))} />
        </div>
        <label className="record-dialog__field">
          <span className="record-dialog__label">Moraduneでの表示名</span>
          <input
            className="record-dialog__name"
            data-autofocus=""
            maxLength={DISPLAY_NAME_LIMIT}
            placeholder={calendar.name}
            value={draft.displayName}
            onChange={(event) => {
              const displayName = event.target.value;
              setDraft((previous) => ({ ...previous, displayName }));
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !isComposing(event)) {
                event.preventDefault();
                void save();
              }
            }}
          />
          <span className="settings-hint">{texts.nameHint}</span>
        </label>
        <div className="record-dialog__field">
          <div className="google-appearance__label-row">
            <span className="record-dialog__label">アイコン</span>
            <button type="button" className="google-appearance__reset" onClick={() => setDraft((previous) => ({ ...previous, emoji: undefined, emojiSvg: undefined }))}>
              {" デフォルト"}
            </button>
          </div>
          <EmojiPicker current={draft.emoji} onPick={(emoji, emojiSvg) => setDraft((previous) => ({ ...previous, emoji, emojiSvg }))} />
        </div>
        <ErrorLine message={error} />
      </DialogBody>
      <DialogFooter>
        <button type="button" className="settings-button" onClick={close}>
          キャンセル
        </button>
        <button type="button" className="settings-button settings-button--primary" disabled={saving} onClick={() => void save()}>
          {saving ? "保存中…" : "保存"}
        </button>
      </DialogFooter>
    </>
  );
}
