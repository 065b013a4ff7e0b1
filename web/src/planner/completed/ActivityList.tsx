// The timeline below the graph: months, their days and each completed task with its time.

import { CategoryBadge } from "../../domainReact/CategoryBadge";
import { categoryById, type CategoryMap } from "../../domain/categories";
import type { Instant, Task } from "../../domain/records";
import { formatInstantTime, type TimeFormat } from "../../prefs";
import type { PlanAgainstActual } from "../../domain/workSpans";
import { activityDayHeading, type ActivityDay, type ActivityMonth } from "./activity";
import { planLine } from "./planSummary";

export interface ActivityRowActions {
  onOpen(task: Task): void;
  onReopen(task: Task): void;
}

interface DayGroupProps extends ActivityRowActions {
  day: ActivityDay;
  today: Instant;
  categories: CategoryMap;
  format: TimeFormat;
  /** Each day's planned against actual minutes, by day key. */
  plans: ReadonlyMap<string, PlanAgainstActual> | undefined;
}

export function ActivityDayGroup({ day, today, categories, format, plans, onOpen, onReopen }: DayGroupProps) {
  const plan = plans?.get(day.key);
  return (
    <section className="activity-day" data-testid="activity-day">
      <header className="activity-day__header">
        <span className="activity-day__date">{activityDayHeading(day.start, today)}</span>
        <span className="activity-day__count">{day.entries.length}件完了</span>
        {plan ? (
          <span className="activity-day__plan" data-testid="activity-day-plan">
            {planLine(plan)}
          </span>
        ) : null}
      </header>
      <ul className="activity-day__rows">
        {day.entries.map(({ task, at }) => {
          const category = categoryById(categories, task.categoryId);
          return (
            <li key={task._id} className="activity-row" data-testid="activity-row">
              <button type="button" className="activity-row__open" title="クリックで編集" onClick={() => onOpen(task)}>
                <span className={`activity-row__time activity-row__time--${format}`}>{formatInstantTime(at, format)}</span>
                <span className="activity-row__title">{task.title}</span>
                {category ? <CategoryBadge category={category} /> : null}
              </button>
              <input type="checkbox" className="activity-row__check" checked aria-label={`${task.title}を未完了に戻す`} onChange={() => onReopen(task)} />
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function ActivityMonths({ months, ...rest }: Omit<DayGroupProps, "day"> & { months: readonly ActivityMonth[] }) {
  return (
    <>
      {months.map((month) => (
        <section key={month.key} className="activity-month" data-testid="activity-month">
          <h3 className="activity-month__divider">
            <span>
              {month.year}年{month.month}月
            </span>
          </h3>
          <div className="activity-month__timeline">
            {month.days.map((day) => (
              <ActivityDayGroup key={day.key} day={day} {...rest} />
            ))}
          </div>
        </section>
      ))}
    </>
  );
}
