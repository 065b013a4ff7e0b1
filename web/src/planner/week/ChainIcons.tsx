// The two marks of a carry-over chain: carried over to a continuation, and continuing a carried task.

const svg = { viewBox: "0 0 20 20", width: 12, height: 12, fill: "none", stroke: "currentColor", strokeWidth: 1.8, strokeLinecap: "round", strokeLinejoin: "round", "aria-hidden": true } as const;

export const CarryOverIcon = ({ size = 12 }: { size?: number }) => (
  <svg {...svg} width={size} height={size}>
    <path d="M4 14.5c0-5 3-8 8.5-8H16" />
    <path d="M12.5 3l3.5 3.5-3.5 3.5" />
  </svg>
);

export const ContinueIcon = ({ size = 12 }: { size?: number }) => (
  <svg {...svg} width={size} height={size}>
    <path d="M4 10h10M10.5 6l4 4-4 4" />
  </svg>
);
