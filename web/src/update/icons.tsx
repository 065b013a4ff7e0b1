import { Icon } from "../planner/frame/icons";

/** Two circular arrows: restart into the new version. */
export const RefreshIcon = () => (
  <Icon>
    <path d="M15.6 8.2A6 6 0 0 0 4.7 6.6M4.4 11.8a6 6 0 0 0 10.9 1.6" />
    <path d="M4.4 3.6v3.3h3.3M15.6 16.4v-3.3h-3.3" />
  </Icon>
);
