// The completed tasks: a year of activity drawn from the light summary, and the full records of the
// months the list shows.

import { useMemo, useRef, useState } from "react";
import { skip, useQuery } from "../../backend/react";
import { categoryMap } from "../../domain/categories";
import { CategoryEmoji } from "../../domainReact/CategoryEmoji";
import type { Category, CompletionMark, Instant, Task } from "../../domain/records";
import { planAgainstActual } from "../../domain/workSpans";
import { useTaskOperations } from "../../domainReact/taskOperations";
import { useWorkSpansIn } from "../../domainReact/useWorkSpans";
import { localPreferences, usePreference } from "../../prefs";
import { useEditingTaskState } from "../frame/editingTask";
import { CalendarIcon } from "../frame/icons";
import { useMinuteClock } from "../frame/minuteClock";
import { TagIcon } from "../inbox/icons";
import { activityRange, groupActivity, monthsWithEntries, MONTHS_STEP, type Range } from "./activity";
import { ActivityDayGroup, ActivityMonths } from "./ActivityList";
import { ContributionGraph, GraphLegend } from "./ContributionGraph";
import { buildGraph, filterMarks, NO_CATEGORY_NAME, type CategoryFilter, type GraphDay } from "./graph";
import { localMidnight } from "../../domain/localDays";
import { dayKey, offeredYears, periodBounds, periodEnd, type Period } from "./period";
import { PlanActual } from "./PlanActual";
import { planSummary } from "./planSummary";
import { SummaryMenu, type MenuChoice } from "./SummaryMenu";
import "./completed.css";

const NO_CATEGORIES: Category[] = [];

function dayDate(start: Instant): string {
  const date = new Date(start);
  return `${date.getMonth() + 1}月${date.getDate()}日`;
}

export function CompletedView({ onJumpToCalendar: _onJumpToCalendar }: { onJumpToCalendar: (task: Task) => void }) {
  const now = useMinuteClock();
  const today = localMidnight(now);
  const preferences = localPreferences();
  const weekStart = usePreference(preferences.weekStart);
  const format = usePreference(preferences.timeFormat);
  const [period, setPeriod] = useState<Period>("last-year");
  const [filter, setFilter] = useState<CategoryFilter>("all");
  const [selectedDay, setSelectedDay] = useState<Instant | null>(null);
  const [shown, setShown] = useState(MONTHS_STEP);
  const editing = useEditingTaskState();
  const operations = useTaskOperations();

  // Keyed on today's midnight, not the minute: the bounds move once a day.
  const bounds = useMemo(() => periodBounds(period, today, weekStart), [period, today, weekStart]);
  const summary = useQuery<CompletionMark[]>("tasks.doneSummary", { from: bounds.from, to: periodEnd(bounds) });
  const earliest = useQuery<number | null>("tasks.doneEarliest", {});
  const categoryList = useQuery<Category[]>("categories.list", {}) ?? NO_CATEGORIES;
  const categories = useMemo(() => categoryMap(categoryList), [categoryList]);

  const filtered = useMemo(() => (summary ? filterMarks(summary, filter) : undefined), [summary, filter]);
  const graph = useMemo(() => buildGraph(filtered ?? [], bounds, today, weekStart), [filtered, bounds, today, weekStart]);
  const months = useMemo(() => monthsWithEntries(graph), [graph]);
  const years = useMemo(() => offeredYears(today, earliest ?? null), [today, earliest]);
  const range = activityRange(bounds, months, shown, selectedDay);
  const answer = useQuery<Task[]>("tasks.doneRange", summary ? range : skip);
  // While a wider range loads ("もっと見る", or a month gone after a reopen), the rows already shown stay.
  const lastAnswer = useRef<{ range: Range; tasks: Task[] } | null>(null);
  if (answer) lastAnswer.current = { range, tasks: answer };
  const held = lastAnswer.current;
  const tasks = answer ?? (held && range.from <= held.range.from && range.to === held.range.to ? held.tasks : undefined);
  const groups = useMemo(() => (tasks ? groupActivity(tasks, filter) : undefined), [tasks, filter]);
  const plans = usePlanSummary(bounds.from, periodEnd(bounds), filter, selectedDay, now);

  if (summary === undefined || earliest === undefined) return <p className="completed__loading">読み込み中…</p>;

  const choosePeriod = (next: Period) => {
    setPeriod(next);
    setSelectedDay(null);
    setShown(MONTHS_STEP);
  };
  const chooseFilter = (next: CategoryFilter) => {
    setFilter(next);
    setSelectedDay(null);
    setShown(MONTHS_STEP);
  };
  const select = (day: GraphDay) => setSelectedDay((current) => (current === day.start ? null : day.start));
  const rowActions = {
    onOpen: (task: Task) => editing.openTask(task),
    onReopen: (task: Task) => {
      operations.reopen(task._id).catch(() => {
        // The list keeps the task until the backend's answer drops it; a failed gesture shows nothing more.
      });
    },
  };

  const categoryChoices: MenuChoice<CategoryFilter>[] = [
    { key: "all", label: "すべてのカテゴリ" },
    ...categoryList.map((category) => ({
      key: category._id,
      label: category.name,
      icon: category.emoji ? <CategoryEmoji category={category} /> : <span className="completed__dot" style={{ background: category.color }} />,
    })),
    { key: "none", label: NO_CATEGORY_NAME },
  ];
  const periodChoices: MenuChoice<Period>[] = [{ key: "last-year", label: "直近1年" }, ...years.map((year) => ({ key: year, label: `${year}年` }))];
  const selectedKey = selectedDay === null ? null : dayKey(selectedDay);
  const shownGroups = groups?.slice(0, shown);

  return (
    <div className="completed" data-testid="completed-view">
      <div className="completed__column">
        <section className="completed__summary" data-testid="completed-summary">
          <header className="completed__summary-header">
            <h2 className="completed__heading">
              {period === "last-year" ? "過去1年で" : `${period}年に`}
              <strong className="completed__total" data-testid="completed-total">
                {graph.total}
              </strong>
              件のタスクを完了
            </h2>
            <div className="completed__menus">
              <SummaryMenu label="カテゴリ" icon={<TagIcon />} current={filter} choices={categoryChoices} onChoose={chooseFilter} />
              <SummaryMenu label="期間" icon={<CalendarIcon />} current={period} choices={periodChoices} onChoose={choosePeriod} />
            </div>
          </header>
          <ContributionGraph graph={graph} categories={categories} weekStart={weekStart} selectedKey={selectedKey} onSelect={select} />
          <GraphLegend />
        </section>

        <PlanActual summary={plans} categories={categories} day={selectedDay === null ? null : dayDate(selectedDay)} />

        <section className="completed__activity" data-testid="activity">
          <header className="completed__activity-header">
            <h2 className="completed__heading">アクティビティ</h2>
            {selectedDay !== null ? (
              <button type="button" className="completed__clear" onClick={() => setSelectedDay(null)}>
                {dayDate(selectedDay)}の絞り込みを解除
              </button>
            ) : null}
          </header>
          {earliest === null ? (
            <p className="completed__empty completed__empty--card">完了したタスクはまだありません</p>
          ) : selectedDay !== null ? (
            groups === undefined ? null : groups[0]?.days[0] ? (
              <div className="activity-month__timeline">
                <ActivityDayGroup day={groups[0].days[0]} today={today} categories={categories} format={format} plans={plans?.byDay} {...rowActions} />
              </div>
            ) : (
              <p className="completed__empty">この日に完了したタスクはありません</p>
            )
          ) : graph.total === 0 ? (
            <p className="completed__empty">{filter === "all" ? "この期間に完了したタスクはありません" : "このカテゴリで完了したタスクはありません"}</p>
          ) : (
            <>
              {shownGroups ? <ActivityMonths months={shownGroups} today={today} categories={categories} format={format} plans={plans?.byDay} {...rowActions} /> : null}
              {months.length > shown ? (
                <button type="button" className="completed__more" onClick={() => setShown((value) => value + MONTHS_STEP)}>
                  もっと見る
                </button>
              ) : null}
            </>
          )}
        </section>
      </div>
    </div>
  );
}

/**
 * The period's completed tasks against the work spent on them. The live task list adds the carried
 * tasks a completed one continues, whose spans count for it.
 */
function usePlanSummary(from: Instant, to: Instant, filter: CategoryFilter, day: Instant | null, now: Instant) {
  const completed = useQuery<Task[]>("tasks.doneRange", { from, to });
  const live = useQuery<Task[]>("tasks.list", {});
  const spans = useWorkSpansIn(from, to);
  return useMemo(() => {
    if (!completed || !live || !spans) return undefined;
    return planSummary(planAgainstActual(completed, live, spans, localMidnight, now), filter, day);
  }, [completed, live, spans, filter, day, now]);
}
