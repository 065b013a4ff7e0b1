// Beside the length field: how long the category's tasks took against their plan lately.

import { useMemo, useState } from "react";
import { useQuery } from "../../backend/react";
import { boardSourceList } from "../../domain/board";
import { addLocalDays, localMidnight } from "../../domain/localDays";
import type { Category, Id, Task } from "../../domain/records";
import { categoryHint, HINT_PERIOD_DAYS, overrunText } from "../../domain/workSpans";
import { useWorkSpansIn } from "../../domainReact/useWorkSpans";
import { NO_CATEGORY_NAME } from "../completed/graph";

export function CategoryHint({ categoryId, categories, allTasks }: { categoryId: Id | undefined; categories: readonly Category[]; allTasks: readonly Task[] }) {
  // The editor stays open for minutes at most: the period is read once.
  const [now] = useState(() => Date.now());
  const from = addLocalDays(localMidnight(now), -HINT_PERIOD_DAYS);
  const done = useQuery<Task[]>("tasks.doneRange", { from, to: now });
  const spans = useWorkSpansIn(from, now);
  const hint = useMemo(
    () => (done && spans ? categoryHint(categoryId, boardSourceList(allTasks, done), spans, now) : undefined),
    [categoryId, allTasks, done, spans, now],
  );
  if (!hint) return null;
  const name = categories.find((category) => category._id === categoryId)?.name ?? NO_CATEGORY_NAME;
  return (
    <span className="task-editor__hint" data-testid="category-hint" title={`直近${HINT_PERIOD_DAYS}日に完了した「${name}」のタスク${hint.count}件の、見積もりと実績の比`}>
      {name}: {overrunText(hint.percent)}
    </span>
  );
}
