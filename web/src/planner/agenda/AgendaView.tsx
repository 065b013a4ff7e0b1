import { useState } from "react";
import { useQuery } from "../../backend/react";
import { CategoryEmoji } from "../../domainReact/CategoryEmoji";
import type { Category, Task } from "../../domain/records";
import { useTaskOperations } from "../../domainReact/taskOperations";
import { useBoardSource } from "../../domainReact/useBoardSource";
import { localPreferences, usePreference } from "../../prefs";
import { useEditingTaskState } from "../frame/editingTask";
import { useMinuteClock } from "../frame/minuteClock";
import { CarryOverIcon, ContinueIcon } from "../week/ChainIcons";
import { useWorkTimer } from "../workTimer/useWorkTimer";
import { WorkTimerButton } from "../workTimer/WorkTimerButton";
import { CONTINUED_FROM_TIP, CONTINUED_TO_TIP } from "../week/layout";
import { agendaSections, effectiveFilter, type AgendaRow, type AgendaSection, type CategoryFilter } from "./agendaSections";
import { anywhereHint, useQuickShortcutLabel } from "../../shell/quickShortcut";
import "./agenda.css";

export function AgendaView({ onJumpToCalendar: _onJumpToCalendar }: { onJumpToCalendar: (task: Task) => void }) {
  const hint = anywhereHint(useQuickShortcutLabel());
  const now = useMinuteClock();
  const { board, isLoading } = useBoardSource(now);
  const categories = useQuery<Category[]>("categories.list", {}) ?? [];
  const format = usePreference(localPreferences().timeFormat);
  const [filter, setFilter] = useState<CategoryFilter>("all");
  const editing = useEditingTaskState();
  const operations = useTaskOperations();
  const timer = useWorkTimer();

  if (isLoading) return <p className="agenda__loading">読み込み中…</p>;

  const active = effectiveFilter(filter, categories);
  const sections = agendaSections(board, active, categories, now, format);
  const toggle = (section: AgendaSection, row: AgendaRow) => {
    const call = section.kind !== "unscheduled" && row.done ? operations.reopen(row.task._id) : operations.markDone(row.task._id);
    call.catch(() => {
      // The optimistic change is undone by itself; a gesture shows nothing more.
    });
  };

  return (
    <div className="agenda" data-testid="agenda">
      {categories.length > 0 ? (
        <div className="agenda__filters" role="toolbar" aria-label="カテゴリ">
          <FilterChip label="すべて" active={active === "all"} onSelect={() => setFilter("all")} />
          {categories.map((category) => (
            <FilterChip
              key={category._id}
              label={category.name}
              category={category}
              active={active === category._id}
              onSelect={() => setFilter(category._id)}
            />
          ))}
        </div>
      ) : null}
      <div className="agenda__scroll">
        <div className="agenda__list">
          {sections.length === 0 ? (
            <div className="agenda__empty">
              {active === "all" ? (
                <>
                  <p>予定はありません</p>
                  {hint ? <p className="agenda__hint">{hint}</p> : null}
                </>
              ) : (
                <p>このカテゴリの予定はありません</p>
              )}
            </div>
          ) : (
            sections.map((section) => (
              <section key={section.key} className={`agenda__section agenda__section--${section.kind}`}>
                <h2 className="agenda__heading">{section.heading}</h2>
                <ul className="agenda__rows">
                  {section.rows.map((row) => (
                    <AgendaRowView
                      key={row.task._id}
                      row={row}
                      timeWidth={section.timeWidth}
                      category={categories.find((category) => category._id === row.task.categoryId)}
                      onOpen={() => editing.openTask(row.task)}
                      onToggle={() => toggle(section, row)}
                      running={timer.runningTaskId === row.task._id}
                      onStart={() => timer.start(row.task._id)}
                      onStop={() => timer.stop(row.task._id)}
                    />
                  ))}
                </ul>
              </section>
            ))
          )}
        </div>
      </div>
    </div>
  );
}

function FilterChip({ label, category, active, onSelect }: { label: string; category?: Category; active: boolean; onSelect: () => void }) {
  return (
    <button type="button" className={`agenda__chip${active ? " is-active" : ""}`} aria-pressed={active} onClick={onSelect}>
      <span className="agenda__chip-icon">{category ? <CategoryIcon category={category} size={18} /> : <span className="agenda__all-icon" />}</span>
      <span className="agenda__chip-label">{label}</span>
    </button>
  );
}

function AgendaRowView({
  row,
  timeWidth,
  category,
  onOpen,
  onToggle,
  running,
  onStart,
  onStop,
}: {
  row: AgendaRow;
  timeWidth: number;
  category: Category | undefined;
  onOpen: () => void;
  onToggle: () => void;
  running: boolean;
  onStart: () => void;
  onStop: () => void;
}) {
  const classes = ["agenda__row"];
  if (row.overdue) classes.push("is-overdue");
  if (row.done) classes.push("is-done");
  if (row.carried) classes.push("is-carried");
  if (running) classes.push("is-running");
  const startable = running || (!row.done && !row.carried && row.task.status === "open");
  return (
    <li className={classes.join(" ")} data-testid="agenda-row">
      <button type="button" className="agenda__open" title="クリックで編集" onClick={onOpen}>
        <span className="agenda__time" style={{ minWidth: timeWidth }}>
          {row.time}
        </span>
        <span className="agenda__category" title={category?.name}>
          {category ? <CategoryIcon category={category} size={14} /> : null}
        </span>
        <span className="agenda__title" data-testid="agenda-title">
          {row.overdue ? "! " : ""}
          {row.task.title}
        </span>
        {row.continuedTo !== null ? (
          <span className="agenda__chain agenda__chain--to" title={CONTINUED_TO_TIP} data-testid="agenda-chain-to">
            <CarryOverIcon />
            {row.continuedTo}
          </span>
        ) : null}
        {row.continuedFrom !== null ? (
          <span className="agenda__chain" title={CONTINUED_FROM_TIP} data-testid="agenda-chain-from">
            <ContinueIcon />
            {row.continuedFrom}
          </span>
        ) : null}
      </button>
      {startable ? <WorkTimerButton className="agenda__timer" running={running} onStart={onStart} onStop={onStop} /> : null}
      <input
        type="checkbox"
        className="agenda__check"
        checked={row.done}
        aria-label={row.done ? "未完了に戻す" : "完了にする"}
        onChange={onToggle}
      />
    </li>
  );
}

/** The category's emoji when it has one, else a dot in its colour. */
function CategoryIcon({ category, size }: { category: Category; size: number }) {
  return category.emoji ? <CategoryEmoji category={category} size={size} /> : <span className="agenda__dot" style={{ background: category.color }} />;
}
