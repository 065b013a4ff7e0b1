// Icons of the inbox: the rows' grip, the category menu, the overdue badge and the return target.

const svg = { viewBox: "0 0 20 20", width: 14, height: 14, fill: "none", stroke: "currentColor", strokeWidth: 1.7, strokeLinecap: "round", strokeLinejoin: "round", "aria-hidden": true } as const;

export const GripIcon = () => (
  <svg {...svg} className="inbox-entry__grip">
    <circle cx="7.5" cy="5" r=".8" fill="currentColor" />
    <circle cx="12.5" cy="5" r=".8" fill="currentColor" />
    <circle cx="7.5" cy="10" r=".8" fill="currentColor" />
    <circle cx="12.5" cy="10" r=".8" fill="currentColor" />
    <circle cx="7.5" cy="15" r=".8" fill="currentColor" />
    <circle cx="12.5" cy="15" r=".8" fill="currentColor" />
  </svg>
);
export const WarningIcon = () => (
  <svg {...svg} width={12} height={12}>
    <path d="M10 3.5l7 12.5H3z" />
    <path d="M10 8.5v3.5M10 14.2v.1" />
  </svg>
);
export const ReturnIcon = () => (
  <svg {...svg} width={28} height={28}>
    <path d="M3.5 11.5h4l1.5 2.5h2l1.5-2.5h4" />
    <path d="M3.5 11.5l2-6.5h9l2 6.5V16h-13z" />
  </svg>
);
/** A category heading's fold marker; turned by the stylesheet while folded. */
export const ChevronIcon = ({ folded }: { folded: boolean }) => (
  <svg className={`inbox__chevron${folded ? " is-folded" : ""}`} viewBox="0 0 20 20" width="14" height="14" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true">
    <path d="M5.5 8l4.5 4.5L14.5 8" />
  </svg>
);
export const TagIcon = () => (
  <svg {...svg}>
    <path d="M3.5 10.2V4.5a1 1 0 011-1h5.7l6.3 6.3a1 1 0 010 1.4l-5.3 5.3a1 1 0 01-1.4 0z" />
    <circle cx="7" cy="7" r="1" />
  </svg>
);
export const PlusIcon = () => (
  <svg {...svg}>
    <path d="M10 4v12M4 10h12" />
  </svg>
);
export const CheckIcon = () => (
  <svg {...svg}>
    <path d="M5 10.5l3.2 3.2L15 6.5" />
  </svg>
);
