// Creating or editing one category: its name, colour and emoji.

import { useState } from "react";
import { useMutation } from "../../backend/react";
import type { Category, Colour } from "../../domain/records";
import { EmojiPicker } from "../../emoji/EmojiPicker";
import { DialogBody, DialogHeader, ModalDialog } from "../../planner/frame/ModalDialog";
import { DEFAULT_CATEGORY_COLOUR } from "../palette/palette";
import { ColourPicker } from "../palette/ColourPicker";
import { RecordDialogFooter } from "../RecordDialogFooter";
import { CATEGORY_NAME_LIMIT } from "../../domain/textLimits";
import { trimText } from "../../domain/trimText";
import { RecordField, RecordTitleRow, useRecordCall } from "../RecordEditing";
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
  const create = useMutation("categories.create");
  const update = useMutation("categories.update");
  const remove = useMutation("categories.remove");
  const [name, setName] = useState(category?.name ?? "");
  const [look, setLook] = useState<Look>(() => lookOf(category));
  const { busy, error, run } = useRecordCall();
  const trimmed = trimText(name);
  const canSave = trimmed !== "" && busy === null;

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
        <RecordTitleRow
          mark={<CategoryMark category={look} size={44} />}
          label="カテゴリ名"
          placeholder="カテゴリ名"
          value={name}
          maxLength={CATEGORY_NAME_LIMIT}
          onChange={setName}
          onEnter={save}
        />
        <RecordField label="色">
          <ColourPicker value={look.color} onChange={(color) => setLook((previous) => ({ ...previous, color }))} />
        </RecordField>
        <RecordField label="絵文字">
          <EmojiPicker current={look.emoji} onPick={(emoji, emojiSvg) => setLook((previous) => ({ ...previous, emoji, emojiSvg }))} />
        </RecordField>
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
