// The completed view's card of planned against actual time: the period's ratio, and each category's sums.

import { categoryById, type CategoryMap } from "../../domain/categories";
import { overrunPercent, overrunText } from "../../domain/workSpans";
import { CategoryBadge } from "../../domainReact/CategoryBadge";
import { NO_CATEGORY_NAME } from "./graph";
import { minutesText, planLine, type PlanSummary } from "./planSummary";

/** `day` names the day chosen in the graph ("12月22日"), null for the whole period. */
export function PlanActual({ summary, categories, day }: { summary: PlanSummary | undefined; categories: CategoryMap; day: string | null }) {
  return (
    <section className="completed__plan" data-testid="plan-actual" aria-labelledby="plan-actual-heading">
      <header className="completed__summary-header">
        <h2 className="completed__heading" id="plan-actual-heading">
          見積もりと実績{day === null ? "" : `（${day}）`}
        </h2>
        {summary?.ratioText ? (
          <strong className="plan-actual__ratio" data-testid="plan-ratio">
            {summary.ratioText}
          </strong>
        ) : null}
      </header>
      {summary === undefined ? (
        <p className="completed__empty">読み込み中…</p>
      ) : summary.total.count === 0 ? (
        <p className="completed__empty">{day === null ? "この期間に" : "この日に"}、実績を記録して完了したタスクはありません</p>
      ) : (
        <>
          <p className="plan-actual__total" data-testid="plan-total">
            {planLine(summary.total)}（{summary.total.count}件）
          </p>
          <table className="plan-actual__table">
            <thead>
              <tr>
                <th scope="col">カテゴリ</th>
                <th scope="col">予定</th>
                <th scope="col">実績</th>
                <th scope="col">差</th>
              </tr>
            </thead>
            <tbody>
              {summary.byCategory.map((sum) => {
                const category = categoryById(categories, sum.categoryId);
                const percent = overrunPercent(sum);
                return (
                  <tr key={sum.categoryId ?? ""} data-testid="plan-category">
                    <th scope="row">{category ? <CategoryBadge category={category} /> : NO_CATEGORY_NAME}</th>
                    <td>{minutesText(sum.plannedMin)}</td>
                    <td>{minutesText(sum.actualMin)}</td>
                    <td className={percent !== undefined && percent > 0 ? "is-over" : undefined}>{percent === undefined ? "" : overrunText(percent)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </>
      )}
    </section>
  );
}
