// The category badge button and its menu; the menu is drawn inside the enclosing dialog, if any, so it stays above it.

import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { useQuery } from "../../backend/react";
import { badgeTextColor } from "../../domain/categories";
import { CategoryEmoji } from "../../domainReact/CategoryEmoji";
import type { Category, Id } from "../../domain/records";
import { useDismiss } from "../fields/useDismiss";
import { CheckIcon, PlusIcon, TagIcon } from "./icons";
import { menuPlacement } from "./inboxRules";
import "./inbox.css";

const NO_CATEGORIES: Category[] = [];

export interface CategoryPickerProps {
  categoryId: Id | undefined;
  onChange(categoryId: Id | undefined): void;
}

export function CategoryPicker({ categoryId, onChange }: CategoryPickerProps) {
  const categories = useQuery<Category[]>("categories.list", {}) ?? NO_CATEGORIES;
  const current = categoryId === undefined ? undefined : categories.find((category) => category._id === categoryId);
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<CSSProperties>({ visibility: "hidden" });

  useLayoutEffect(() => {
    if (!open || !button.current || !menu.current) return;
    const rect = button.current.getBoundingClientRect();
    setPosition(menuPlacement(rect, menu.current.offsetHeight, window.innerHeight));
  }, [open, categories.length]);

  useDismiss(open, [menu, button], () => setOpen(false), { keepEscape: "menu" });

  const choose = (id: Id | undefined) => {
    setOpen(false);
    onChange(id);
  };

  const host = open ? (button.current?.closest(".modal-dialog") ?? document.body) : null;
  return (
    <>
      <button
        ref={button}
        type="button"
        className={`category-picker${current ? "" : " is-empty"}`}
        title="カテゴリを割り当て"
        data-no-drag=""
        data-testid="category-picker"
        draggable={false}
        style={current ? { backgroundColor: current.color, color: badgeTextColor(current.color) } : undefined}
        onClick={(event) => {
          event.stopPropagation();
          setPosition({ visibility: "hidden" });
          setOpen((value) => !value);
        }}
      >
        {current ? (
          <>
            <CategoryEmoji category={current} size={14} />
            <span className="category-picker__name">{current.name}</span>
          </>
        ) : (
          <>
            <TagIcon />
            <span>カテゴリ</span>
          </>
        )}
      </button>
      {host
        ? createPortal(
            <div ref={menu} className="category-menu" role="menu" style={position} onClick={(event) => event.stopPropagation()}>
              <MenuItem label="カテゴリなし" checked={current === undefined} onChoose={() => choose(undefined)} />
              {categories.map((category) => (
                <MenuItem key={category._id} label={category.name} category={category} checked={current?._id === category._id} onChoose={() => choose(category._id)} />
              ))}
              {categories.length === 0 ? (
                <p className="category-menu__note">
                  <PlusIcon /> 設定からカテゴリを作成
                </p>
              ) : null}
            </div>,
            host,
          )
        : null}
    </>
  );
}

function MenuItem({ label, category, checked, onChoose }: { label: string; category?: Category; checked: boolean; onChoose(): void }) {
  return (
    <button type="button" role="menuitemradio" aria-checked={checked} className="category-menu__item" onClick={onChoose}>
      {category ? (
        <span className="category-menu__swatch" style={{ backgroundColor: `${category.color.slice(0, 7)}20` }}>
          {category.emoji ? <CategoryEmoji category={category} size={14} /> : <span className="category-menu__dot" style={{ backgroundColor: category.color }} />}
        </span>
      ) : (
        <span className="category-menu__swatch" />
      )}
      <span className="category-menu__label">{label}</span>
      {checked ? <CheckIcon /> : null}
    </button>
  );
}
