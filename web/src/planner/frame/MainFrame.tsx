// The planner's window: title bar, sidebar and the one view that is shown.

import { useCallback, useEffect, useState } from "react";
import type { Task } from "../../domain/records";
import { localPreferences } from "../../prefs";
import { appConfig } from "../../shell/config";
import { AgendaView } from "../agenda/AgendaView";
import { NewTaskDialog } from "../newTask/NewTaskDialog";
import { useDialogStack } from "./dialogStack";
import { frameShortcut } from "./keyboard";
import { revealRequestFor, type RevealRequest } from "./revealRequest";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import type { ViewId } from "./views";
import "./frame.css";

export function MainFrame() {
  const config = appConfig();
  const preferences = localPreferences();
  const [collapsed, setCollapsed] = useState(() => preferences.sidebarCollapsed.read());
  const [view, setView] = useState<ViewId>("calendar");
  const [, setReveal] = useState<RevealRequest | null>(null);
  const [newTaskOpen, setNewTaskOpen] = useState(false);
  const dialogs = useDialogStack();

  const toggleSidebar = useCallback(() => {
    setCollapsed((previous) => {
      preferences.sidebarCollapsed.write(!previous);
      return !previous;
    });
  }, [preferences]);

  const jumpToCalendar = useCallback((task: Task) => {
    setReveal((previous) => {
      const request = revealRequestFor(task, previous?.nonce ?? 0);
      if (request) setView("calendar");
      return request ?? previous;
    });
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const shortcut = frameShortcut(event);
      if (!shortcut) return;
      // The key never types into the page; the settings dialog it opens comes later.
      event.preventDefault();
      if (shortcut === "new-task" && dialogs.isEmpty()) setNewTaskOpen(true);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [dialogs]);

  return (
    <div className="frame" data-testid="main-frame">
      <TitleBar config={config} collapsed={collapsed} onToggleSidebar={toggleSidebar} />
      <div className="frame__body">
        <Sidebar collapsed={collapsed} view={view} onSelectView={setView} onNewTask={() => setNewTaskOpen(true)} />
        <main className="frame__content">
          {view === "agenda" ? <AgendaView onJumpToCalendar={jumpToCalendar} /> : <p className="frame__loading">読み込み中…</p>}
        </main>
      </div>
      {newTaskOpen ? <NewTaskDialog onClose={() => setNewTaskOpen(false)} /> : null}
    </div>
  );
}
