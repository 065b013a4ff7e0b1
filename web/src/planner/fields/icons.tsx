// Small line icons of the date and time controls, in the current text colour.

import { Icon as FieldIcon } from "../frame/icons";

export { CalendarIcon } from "../frame/icons";

export const ClockIcon = () => (
  <FieldIcon>
    <circle cx="10" cy="10" r="7" />
    <path d="M10 6v4l2.5 2" />
  </FieldIcon>
);
export const CrossIcon = () => (
  <FieldIcon>
    <path d="M6 6l8 8M14 6l-8 8" />
  </FieldIcon>
);
export const ChevronIcon = ({ direction }: { direction: "left" | "right" }) => (
  <FieldIcon>
    <path d={direction === "left" ? "M12.5 4.5L7 10l5.5 5.5" : "M7.5 4.5L13 10l-5.5 5.5"} />
  </FieldIcon>
);
export const SunIcon = () => (
  <FieldIcon>
    <circle cx="10" cy="10" r="3.2" />
    <path d="M10 2.5v2M10 15.5v2M2.5 10h2M15.5 10h2M4.7 4.7l1.4 1.4M13.9 13.9l1.4 1.4M4.7 15.3l1.4-1.4M13.9 6.1l1.4-1.4" />
  </FieldIcon>
);
export const SunriseIcon = () => (
  <FieldIcon>
    <path d="M5.5 13.5a4.5 4.5 0 0 1 9 0M2.5 16.5h15M10 3.5v4M7.5 6l2.5-2.5L12.5 6" />
  </FieldIcon>
);
export const CoffeeIcon = () => (
  <FieldIcon>
    <path d="M4 7.5h9.5v4.5a4 4 0 0 1-4 4h-1.5a4 4 0 0 1-4-4zM13.5 9h1.2a2 2 0 0 1 0 4h-1.4M7 2.8v2M10 2.8v2" />
  </FieldIcon>
);
export const ArrowRightIcon = () => (
  <FieldIcon>
    <path d="M3.5 10h12M11 5.5l4.5 4.5-4.5 4.5" />
  </FieldIcon>
);
export const CalendarPlusIcon = () => (
  <FieldIcon>
    <rect x="3" y="4.5" width="14" height="12.5" rx="2.5" />
    <path d="M3 8.5h14M7 3v3M13 3v3M10 10.5v4.5M7.8 12.8h4.4" />
  </FieldIcon>
);
export const InboxIcon = () => (
  <FieldIcon>
    <path d="M3 11.5l2-6.5h10l2 6.5v4a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 3 15.5zM3 11.5h4l1 2h4l1-2h4" />
  </FieldIcon>
);
