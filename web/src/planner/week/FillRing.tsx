// The ring around a day's date that fills as the day's free time gets planned, and inside it,
// when shown, the ring of the time really worked.

import { memo, type ReactNode } from "react";
import { arcPath, fillTooltip, INNER_RING_RADIUS, INNER_RING_STROKE, RING_RADIUS, RING_SIZE, RING_STROKE, sameArcs, type FillArc } from "./layout";

const CENTRE = RING_SIZE / 2;

function Arcs({ arcs, radius, stroke }: { arcs: readonly FillArc[]; radius: number; stroke: number }) {
  return (
    <>
      {arcs.map((arc, index) => {
        const path = arcPath(arc, CENTRE, radius);
        const style = { stroke: arc.color || "var(--color-base-300)" };
        return path === null ? (
          <circle key={index} cx={CENTRE} cy={CENTRE} r={radius} fill="none" strokeWidth={stroke} style={style} />
        ) : (
          <path key={index} d={path} fill="none" strokeWidth={stroke} strokeLinecap="square" style={style} />
        );
      })}
    </>
  );
}

export const FillRing = memo(
  function FillRing({ arcs, actual, children }: { arcs: readonly FillArc[]; actual?: readonly FillArc[] | undefined; children?: ReactNode }) {
    return (
      <span className={`fill-ring${actual ? " has-actual" : ""}`} title={fillTooltip(arcs, actual)} data-testid="fill-ring">
        <svg className="fill-ring__svg" width={RING_SIZE} height={RING_SIZE} viewBox={`0 0 ${RING_SIZE} ${RING_SIZE}`} aria-hidden="true">
          <circle cx={CENTRE} cy={CENTRE} r={RING_RADIUS} fill="none" strokeWidth={RING_STROKE} className="fill-ring__track" />
          <Arcs arcs={arcs} radius={RING_RADIUS} stroke={RING_STROKE} />
          {actual ? (
            <g data-testid="actual-ring" data-arcs={actual.length}>
              <circle cx={CENTRE} cy={CENTRE} r={INNER_RING_RADIUS} fill="none" strokeWidth={INNER_RING_STROKE} className="fill-ring__track fill-ring__track--actual" />
              <Arcs arcs={actual} radius={INNER_RING_RADIUS} stroke={INNER_RING_STROKE} />
            </g>
          ) : null}
        </svg>
        <span className="fill-ring__child">{children}</span>
      </span>
    );
  },
  (previous, next) =>
    previous.children === next.children &&
    sameArcs(previous.arcs, next.arcs) &&
    (previous.actual === next.actual || (previous.actual !== undefined && next.actual !== undefined && sameArcs(previous.actual, next.actual))),
);
