// Icons of the editor: carry-over and continuation, the quick date choices, the jump to the calendar.

import type { ReactNode } from "react";
import { Icon as EditorIcon } from "../frame/icons";
import { ArrowRightIcon, CalendarPlusIcon, CoffeeIcon, InboxIcon, SunIcon, SunriseIcon } from "../fields/icons";
import type { QuickDateKey } from "./quickDates";

/** A path that goes on past its stop: the carried task and its continuation. */
export const CarryOverIcon = () => (
  <EditorIcon>
    <path d="M3 14.5h6.5a4 4 0 0 0 4-4V5M10 8l3.5-3.5L17 8" />
  </EditorIcon>
);
/** The continuation's way back to where it came from. */
export const ContinuationIcon = () => (
  <EditorIcon>
    <path d="M5 4v6a4 4 0 0 0 4 4h7M12.5 10.5L16 14l-3.5 3.5" />
  </EditorIcon>
);
export const JumpIcon = () => (
  <EditorIcon>
    <rect x="3" y="4.5" width="14" height="12.5" rx="2.5" />
    <path d="M3 8.5h14M8 12.5h5M11 10.5l2 2-2 2" />
  </EditorIcon>
);
export const TrashIcon = () => (
  <EditorIcon>
    <path d="M4 6h12M8 6V4.5h4V6M6 6l.7 10.5h6.6L14 6" />
  </EditorIcon>
);

export const QUICK_DATE_ICONS: Record<QuickDateKey, () => ReactNode> = {
  today: SunIcon,
  tomorrow: SunriseIcon,
  weekend: CoffeeIcon,
  nextweek: ArrowRightIcon,
  nextmonth: CalendarPlusIcon,
  none: InboxIcon,
};
