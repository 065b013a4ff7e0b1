// The year of squares: month labels above, 月 水 金 beside, one button per day up to today.

import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import type { CategoryMap } from "../../domain/categories";
import type { WeekStart } from "../../prefs";
import { dayColour, dayLabel, levelFill, rowLabels, tooltipSide, type Graph, type GraphDay } from "./graph";

const PRIMARY = "var(--color-primary)";
const GAP_PX = 6;

interface Tip {
  text: string;
  style: CSSProperties;
}

function tipFor(element: HTMLElement, text: string): Tip {
  const rect = element.getBoundingClientRect();
  const centreX = rect.left + rect.width / 2;
  const centreY = rect.top + rect.height / 2;
  const side = tooltipSide(centreX, window.innerWidth);
  if (side === "left") return { text, style: { right: window.innerWidth - rect.left + GAP_PX, top: centreY, transform: "translateY(-50%)" } };
  if (side === "right") return { text, style: { left: rect.right + GAP_PX, top: centreY, transform: "translateY(-50%)" } };
  return { text, style: { left: centreX, bottom: window.innerHeight - rect.top + GAP_PX, transform: "translateX(-50%)" } };
}

export function ContributionGraph({
  graph,
  categories,
  weekStart,
  selectedKey,
  onSelect,
}: {
  graph: Graph;
  categories: CategoryMap;
  weekStart: WeekStart;
  selectedKey: string | null;
  onSelect(day: GraphDay): void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [tip, setTip] = useState<Tip | null>(null);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (element) element.scrollLeft = element.scrollWidth;
  }, [graph]);

  const grid: CSSProperties = { gridTemplateColumns: `auto repeat(${graph.weeks}, minmax(12px, 1fr))` };
  const place = (week: number, row: number): CSSProperties => ({ gridColumn: week + 2, gridRow: row + 2 });

  return (
    <div className="contribution" ref={scroller} data-testid="contribution-graph" onScroll={() => setTip(null)}>
      <div className="contribution__grid" style={grid}>
        {graph.monthLabels.map((label) => (
          <span key={`${label.week}-${label.month}`} className="contribution__month" style={{ gridColumn: label.week + 2, gridRow: 1 }}>
            {label.month}月
          </span>
        ))}
        {rowLabels(weekStart).map((label) => (
          <span key={label.text} className="contribution__row-label" style={{ gridColumn: 1, gridRow: label.row + 2 }}>
            {label.text}
          </span>
        ))}
        {graph.days.map((day) => {
          if (day.future) {
            return <span key={day.key} className="contribution__cell is-future" style={{ ...place(day.week, day.weekday), background: levelFill(0, PRIMARY) }} />;
          }
          const label = dayLabel(day, categories);
          const selected = day.key === selectedKey;
          return (
            <button
              key={day.key}
              type="button"
              className={`contribution__cell${selected ? " is-selected" : ""}`}
              style={{ ...place(day.week, day.weekday), background: levelFill(day.level, dayColour(day, categories) ?? PRIMARY) }}
              aria-label={label}
              aria-pressed={selected}
              data-day={day.key}
              data-level={day.level}
              onClick={() => onSelect(day)}
              onMouseEnter={(event) => setTip(tipFor(event.currentTarget, label))}
              onFocus={(event) => setTip(tipFor(event.currentTarget, label))}
              onMouseLeave={() => setTip(null)}
              onBlur={() => setTip(null)}
            />
          );
        })}
      </div>
      {tip ? (
        <div className="contribution__tip" role="tooltip" style={tip.style}>
          {tip.text}
        </div>
      ) : null}
    </div>
  );
}

export function GraphLegend() {
  return (
    <div className="contribution-legend" aria-hidden="true">
      <span>少ない</span>
      {([0, 1, 2, 3, 4] as const).map((level) => (
        <span key={level} className="contribution-legend__cell" style={{ background: levelFill(level, PRIMARY) }} />
      ))}
      <span>多い</span>
    </div>
  );
}
