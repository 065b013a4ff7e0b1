// Line icons of the Googleカレンダー page.

import { Icon } from "../../planner/frame/icons";

export const RefreshIcon = () => (
  <Icon>
    <path d="M16 10a6 6 0 1 1-1.8-4.3M16 3.5v3.2h-3.2" />
  </Icon>
);
export const UnlinkIcon = () => (
  <Icon>
    <path d="M8.5 6.5l1-1a3.2 3.2 0 0 1 4.5 4.5l-1 1M11.5 13.5l-1 1A3.2 3.2 0 0 1 6 10l1-1M4 4l12 12" />
  </Icon>
);
export const PencilIcon = () => (
  <Icon>
    <path d="M12.5 4.5l3 3L7 16H4v-3l8.5-8.5Z" />
  </Icon>
);
