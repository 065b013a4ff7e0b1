// Icons of the settings pages and the sign-in methods.

import { Icon } from "../planner/frame/icons";

export const SlidersIcon = () => (
  <Icon>
    <path d="M4 5h8M15 5h1M4 10h2M9 10h7M4 15h6M13 15h3" />
    <circle cx="13.5" cy="5" r="1.6" />
    <circle cx="7.5" cy="10" r="1.6" />
    <circle cx="11.5" cy="15" r="1.6" />
  </Icon>
);
export const BellIcon = () => (
  <Icon>
    <path d="M5.5 13.5V9a4.5 4.5 0 0 1 9 0v4.5l1.3 1.5H4.2l1.3-1.5Z" />
    <path d="M8.3 16.8a1.9 1.9 0 0 0 3.4 0" />
  </Icon>
);
export const ChecklistIcon = () => (
  <Icon>
    <path d="M3.5 5.5l1.5 1.5 2.5-3M3.5 12.5l1.5 1.5 2.5-3M10 5.5h6.5M10 12.5h6.5" />
  </Icon>
);
export const UserCircleIcon = () => (
  <Icon>
    <circle cx="10" cy="10" r="7.2" />
    <circle cx="10" cy="8.2" r="2.5" />
    <path d="M5.4 15.2c1-1.9 2.7-2.9 4.6-2.9s3.6 1 4.6 2.9" />
  </Icon>
);
export const PersonIcon = () => (
  <Icon>
    <circle cx="10" cy="7" r="3" />
    <path d="M4.5 16.5c.8-3 2.9-4.6 5.5-4.6s4.7 1.6 5.5 4.6" />
  </Icon>
);
export const MonitorIcon = () => (
  <Icon>
    <rect x="2.8" y="3.8" width="14.4" height="9.6" rx="1.6" />
    <path d="M7.5 16.5h5M10 13.4v3.1" />
  </Icon>
);
export const SunIcon = () => (
  <Icon>
    <circle cx="10" cy="10" r="3.1" />
    <path d="M10 2.6v1.6M10 15.8v1.6M2.6 10h1.6M15.8 10h1.6M4.8 4.8l1.1 1.1M14.1 14.1l1.1 1.1M4.8 15.2l1.1-1.1M14.1 5.9l1.1-1.1" />
  </Icon>
);
export const MoonIcon = () => (
  <Icon>
    <path d="M15.8 12.6A6.6 6.6 0 0 1 7.4 4.2a6.6 6.6 0 1 0 8.4 8.4Z" />
  </Icon>
);
export const SpeakerIcon = () => (
  <Icon>
    <path d="M3.5 8v4h3l4 3.2V4.8l-4 3.2h-3Z" />
    <path d="M13.4 7.4a3.6 3.6 0 0 1 0 5.2M15.5 5.3a6.6 6.6 0 0 1 0 9.4" />
  </Icon>
);
export const MailIcon = () => (
  <Icon>
    <rect x="2.8" y="4.6" width="14.4" height="10.8" rx="1.8" />
    <path d="M3.4 5.6 10 10.8l6.6-5.2" />
  </Icon>
);
export const WarningIcon = () => (
  <Icon>
    <path d="M10 3.2 17.4 16H2.6L10 3.2Z" />
    <path d="M10 8.2v3.6" />
    <circle cx="10" cy="13.9" r=".5" fill="currentColor" />
  </Icon>
);

/** Google's four-colour "G", drawn as four arcs of a ring and the bar. */
export const GoogleMark = () => (
  <svg className="frame-icon" viewBox="0 0 20 20" aria-hidden="true" fill="none" strokeWidth="3">
    <path d="M15.3 5.2A7 7 0 0 0 4.9 5.2" stroke="#EA4335" />
    <path d="M4.9 5.2a7 7 0 0 0 0 9.6" stroke="#FBBC05" />
    <path d="M4.9 14.8a7 7 0 0 0 10.4 0" stroke="#34A853" />
    <path d="M15.3 14.8A7 7 0 0 0 17 10h-7" stroke="#4285F4" />
  </svg>
);

/** An apple with its leaf and bite, in the text colour. */
export const AppleMark = () => (
  <svg className="frame-icon" viewBox="0 0 20 20" aria-hidden="true" fill="currentColor">
    <path d="M13.6 10.6c0-1.8 1.5-2.7 1.6-2.8-.9-1.3-2.2-1.4-2.7-1.5-1.1-.1-2.2.7-2.8.7-.6 0-1.5-.7-2.4-.6-1.3 0-2.4.7-3.1 1.9-1.3 2.3-.3 5.6.9 7.4.6.9 1.3 1.9 2.3 1.8.9 0 1.3-.6 2.4-.6s1.4.6 2.4.6 1.6-.9 2.2-1.8c.7-1 1-2 1-2.1-.1 0-1.8-.7-1.8-3Z" />
    <path d="M11.8 5.2c.5-.6.8-1.4.7-2.2-.7 0-1.6.5-2.1 1.1-.5.5-.9 1.4-.8 2.2.8.1 1.7-.4 2.2-1.1Z" />
  </svg>
);
