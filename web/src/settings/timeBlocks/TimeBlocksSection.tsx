// The "タイムブロック" section: the block rules with their schedules, each opening its editor.

import { useState } from "react";
import { useQuery } from "../../backend/react";
import type { TimeBlock } from "../../domain/records";
import { AddRecordButton, RecordList } from "../RecordEditing";
import { SettingsSection } from "../SettingsSection";
import { scheduleText } from "./blockRules";
import { TimeBlockEditor } from "./TimeBlockEditor";

export function TimeBlocksSection() {
  const blocks = useQuery<TimeBlock[]>("recurring.list", { kind: "block" });
  const [editing, setEditing] = useState<{ block: TimeBlock | null } | null>(null);

  return (
    <SettingsSection
      title="タイムブロック"
      description="睡眠時間やご飯の時間など、タスクではないが時間を塞ぐ予定を表示できます。"
      action={<AddRecordButton label="新規ブロック" onClick={() => setEditing({ block: null })} />}
    >
      <RecordList records={blocks} emptyText="まだタイムブロックがありません" testId="block-list">
        {(block) => (
          <li key={block._id} data-testid="block-row">
            <button type="button" className="record-list__open" onClick={() => setEditing({ block })}>
              <span className="record-list__bar" style={{ backgroundColor: block.color ?? "var(--color-muted)" }} />
              <span className="record-list__name">{block.title}</span>
              <span className="record-list__detail">{scheduleText(block)}</span>
            </button>
          </li>
        )}
      </RecordList>
      {editing ? <TimeBlockEditor block={editing.block} onClose={() => setEditing(null)} /> : null}
    </SettingsSection>
  );
}
