// Creating or editing one category: its name, colour and emoji.

import { useState } from "react";
import { useMutation } from "../../backend/react";
import type { Category, Colour } from "../../domain/records";
import { EmojiPicker } from "../../emoji/EmojiPicker";
import { DialogBody, DialogHeader, ModalDialog, useCloseDialog } from "../../planner/frame/ModalDialog";
import { isComposing } from "../../quick/form/keyboard";
import { failureText } from "../../session/sessionState";
import { DEFAULT_CATEGORY_COLOUR } from "../palette/palette";
import { ColourPicker } from "../palette/ColourPicker";
import { RecordDialogFooter } from "../RecordDialogFooter";
import { ErrorLine } from "../SettingsSection";
import { CategoryMark } from "./CategoryMark";

export function CategoryEditor({ category, onClose }: { category: Category | null; onClose: () => void }) {
  return (
    <ModalDialog onClose={onClose} boxClassName="record-dialog" testId="category-editor">
      <CategoryEditorContent category={category} />
    </ModalDialog>
  );
}

interface Look {
  color: Colour;
  emoji?: string;
  emojiSvg?: string;
}

function lookOf(category: Category | null): Look {
  if (!category) return { color: DEFAULT_CATEGORY_COLOUR };
  return {
    color: category.color,
    ...(category.emoji !== undefined && { emoji: category.emoji }),
    ...(category.emojiSvg !== undefined && { emojiSvg: category.emojiSvg }),
  };
}

function CategoryEditorContent({ category }: { category: Category | null }) {
  const close = useCloseDialog();
  const create = useMutation("categories.create");
  const update = useMutation("categories.update");
  const remove = useMutation("categories.remove");
  const [name, setName] = useState(category?.name ?? "");
  const [look, setLook] = useState<Look>(() => lookOf(category));
  const [busy, setBusy] = useState<"saving" | "deleting" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const trimmed = name.trim();
  const canSave = trimmed !== "" && busy === null;

  const run = async (kind: "saving" | "deleting", call: () => Promise<unknown>) => {
    setBusy(kind);
    setError(null);
    try {
      await call();
    } catch (reason) {
      setError(failureText(reason));
      setBusy(null);
      return;
    }
    close();
  };

  const save = () => {
    if (!canSave) return;
    const fields = { name: trimmed, ...look };
    void run("saving", () => (category ? update({ id: category._id, ...fields }) : create(fields)));
  };
  const discard = () => {
    if (category && busy === null) void run("deleting", () => remove({ id: category._id }));
  };

  return (
    <>
      <DialogHeader title={category ? "カテゴリを編集" : "新しいカテゴリ"} />
      <DialogBody>
        <div className="record-dialog__title-row">
          <CategoryMark category={look} size={44} />
          <input
            className="record-dialog__name"
            data-autofocus=""
            aria-label="カテゴリ名"
            placeholder="カテゴリ名"
            value={name}
            onChange={(event) => setName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !isComposing(event)) {
                event.preventDefault();
                save();
              }
            }}
          />
        </div>
        <div className="record-dialog__field">
          <span className="record-dialog__label">色</span>
          <ColourPicker value={look.color} onChange={(color) => setLook((previous) => ({ ...previous, color }))} />
        </div>
        <div className="record-dialog__field">
          <span className="record-dialog__label">絵文字</span>
          <EmojiPicker current={look.emoji} onPick={(emoji, emojiSvg) => setLook((previous) => ({ ...previous, emoji, emojiSvg }))} />
        </div>
        <ErrorLine message={error} />
      </DialogBody>
      <RecordDialogFooter
        isNew={category === null}
        deleteTitle="カテゴリを削除"
        confirmText="削除しますか？"
        canSave={trimmed !== ""}
        busy={busy !== null}
        saving={busy === "saving"}
        onSave={save}
        onDelete={discard}
      />
    </>
  );
}
