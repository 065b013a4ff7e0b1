// The settings dialog: the page menu on the left, the chosen page under its heading on the right.

import { useState, type ReactNode } from "react";
import { localPreferences } from "../prefs";
import { CalendarIcon } from "../planner/frame/icons";
import { DialogCloseButton, ModalDialog } from "../planner/frame/ModalDialog";
import { CalendarsPage } from "./calendars/CalendarsPage";
import { AccountPage } from "./AccountPage";
import { GeneralPage } from "./GeneralPage";
import { BellIcon, ChecklistIcon, SlidersIcon, UserCircleIcon } from "./icons";
import { NotificationsPage } from "./NotificationsPage";
import { openingPage, SETTINGS_MENU, type SettingsPageEntry } from "./settingsPages";
import { TasksPage } from "./TasksPage";
import "./settings.css";

const PAGE_ICONS: Partial<Record<SettingsPageEntry["id"], () => ReactNode>> = {
  general: SlidersIcon,
  tasks: ChecklistIcon,
  notifications: BellIcon,
  googleCalendar: CalendarIcon,
  account: UserCircleIcon,
};

function PageIcon({ page }: { page: SettingsPageEntry }) {
  const Draw = PAGE_ICONS[page.id];
  return Draw ? <Draw /> : null;
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  return (
    <ModalDialog onClose={onClose} boxClassName="settings-dialog" testId="settings-dialog">
      <SettingsContent />
    </ModalDialog>
  );
}

function PageBody({ page }: { page: SettingsPageEntry }) {
  switch (page.id) {
    case "tasks":
      return <TasksPage />;
    case "notifications":
      return <NotificationsPage />;
    case "googleCalendar":
      return <CalendarsPage />;
    case "account":
      return <AccountPage />;
    default:
      return <GeneralPage />;
  }
}

function SettingsContent() {
  const preferences = localPreferences();
  const [page, setPage] = useState(() => openingPage(preferences.settingsPage.read()));

  const choose = (entry: SettingsPageEntry) => {
    setPage(entry);
    preferences.settingsPage.write(entry.id);
  };

  return (
    <div className="settings">
      <nav className="settings__menu" aria-label="設定">
        {SETTINGS_MENU.map((entry) => (
          <button
            key={entry.id}
            type="button"
            className={`settings__menu-entry${entry.id === page.id ? " is-active" : ""}`}
            aria-current={entry.id === page.id ? "page" : undefined}
            onClick={() => choose(entry)}
          >
            <PageIcon page={entry} />
            <span>{entry.label}</span>
          </button>
        ))}
      </nav>
      <section className="settings__page" aria-labelledby="settings-page-heading">
        <h2 id="settings-page-heading" className="settings__heading">
          <PageIcon page={page} />
          {page.label}
        </h2>
        <div className="settings__page-body">
          <PageBody page={page} />
        </div>
      </section>
      <DialogCloseButton className="settings__close" />
    </div>
  );
}
