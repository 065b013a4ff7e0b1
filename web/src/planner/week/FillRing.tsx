// The ring around a day's date that fills as the day's free time gets planned.

import { memo, type ReactNode } from "react";
import { arcPath, fillTooltip, RING_RADIUS, RING_SIZE, RING_STROKE, sameArcs, type FillArc } from "./layout";

const CENTRE = RING_SIZE / 2;

export const FillRing = memo(
  function FillRing({ arcs, children }: { arcs: readonly FillArc[]; children?: ReactNode }) {
    return (
      <span className="fill-ring" title={fillTooltip(arcs)} data-testid="fill-ring">
        <svg className="fill-ring__svg" width={RING_SIZE} height={RING_SIZE} viewBox={`0 0 ${RING_SIZE} ${RING_SIZE}`} aria-hidden="true">
          <circle cx={CENTRE} cy={CENTRE} r={RING_RADIUS} fill="none" strokeWidth={RING_STROKE} className="fill-ring__track" />
          {arcs.map((arc, index) => {
            const path = arcPath(arc);
            const style = { stroke: arc.color || "var(--color-base-300)" };
            return path === null ? (
              <circle key={index} cx={CENTRE} cy={CENTRE} r={RING_RADIUS} fill="none" strokeWidth={RING_STROKE} style={style} />
            ) : (
              <path key={index} d={path} fill="none" strokeWidth={RING_STROKE} strokeLinecap="square" style={style} />
            );
          })}
        </svg>
        <span className="fill-ring__child">{children}</span>
      </span>
    );
  },
  (previous, next) => previous.children === next.children && sameArcs(previous.arcs, next.arcs),
);
