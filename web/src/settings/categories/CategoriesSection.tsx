// The "カテゴリ" section: the categories in their order, reordered by dragging, each opening its editor.

import { useRef, useState } from "react";
import { useMutation, useQuery } from "../../backend/react";
import type { Category, Id } from "../../domain/records";
import { useGlide } from "../../planner/inbox/useGlide";
import { AddRecordButton, RecordList } from "../RecordEditing";
import { SettingsSection } from "../SettingsSection";
import { CategoryEditor } from "./CategoryEditor";
import { CategoryMark } from "./CategoryMark";
import { inOrder, movedTo, sameOrder } from "./categoryOrder";

type Editing = { category: Category | null } | null;

export function CategoriesSection() {
  const categories = useQuery<Category[]>("categories.list", {});
  const reorder = useReorder();
  const [editing, setEditing] = useState<Editing>(null);
  const [dragOrder, setDragOrder] = useState<Id[] | null>(null);
  const dragged = useRef<Id | null>(null);
  const shown = categories && dragOrder ? inOrder(categories, dragOrder) : categories;
  const glide = useGlide((shown ?? []).map((category) => category._id).join(","));

  const endDrag = () => {
    const order = dragOrder;
    dragged.current = null;
    setDragOrder(null);
    if (!categories || !order) return;
    const before = categories.map((category) => category._id);
    if (!sameOrder(order, before)) void reorder({ ids: order }).catch(() => {});
  };

  return (
    <SettingsSection
      title="カテゴリ"
      description="ここでの並び順はインボックスでの並び順になります。"
      action={<AddRecordButton label="新規カテゴリ" onClick={() => setEditing({ category: null })} />}
    >
      <RecordList records={shown} emptyText="まだカテゴリがありません" testId="category-list">
        {(category) => (
          <li
            key={category._id}
            ref={glide(category._id)}
            className={`record-list__row${dragOrder && dragged.current === category._id ? " is-dragged" : ""}`}
            draggable
            data-testid="category-row"
            onDragStart={(event) => {
              event.dataTransfer.effectAllowed = "move";
              event.dataTransfer.setData("text/plain", category._id);
              dragged.current = category._id;
              setDragOrder((categories ?? []).map((entry) => entry._id));
            }}
            onDragEnter={() => {
              const id = dragged.current;
              if (id && id !== category._id) setDragOrder((order) => (order ? movedTo(order, id, category._id) : order));
            }}
            onDragOver={(event) => {
              if (dragged.current) event.preventDefault();
            }}
            onDrop={(event) => event.preventDefault()}
            onDragEnd={endDrag}
          >
            <button type="button" className="record-list__open" onClick={() => setEditing({ category })}>
              <GripIcon />
              <CategoryMark category={category} size={32} />
              <span className="record-list__name">{category.name}</span>
              <span className="category-dot" style={{ backgroundColor: category.color }} />
            </button>
          </li>
        )}
      </RecordList>
      {editing ? <CategoryEditor category={editing.category} onClose={() => setEditing(null)} /> : null}
    </SettingsSection>
  );
}

/** `categories.reorder`, showing the new order at once; a failure brings the old one back. */
function useReorder() {
  return useMutation<{ ids: Id[] }>("categories.reorder").withOptimisticUpdate((store, { ids }) => {
    const list = store.getQuery("categories.list", {}) as Category[] | undefined;
    if (list) store.setQuery("categories.list", {}, inOrder(list, ids) as never);
  });
}

function GripIcon() {
  return (
    <svg className="record-list__handle" viewBox="0 0 16 16" aria-hidden="true">
      {[4, 8, 12].flatMap((y) => [6, 10].map((x) => <circle key={`${x}-${y}`} cx={x} cy={y} r="1.2" fill="currentColor" />))}
    </svg>
  );
}
