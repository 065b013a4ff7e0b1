// The planner's window: title bar, sidebar and the one view that is shown.

import { useCallback, useEffect, useState } from "react";
import type { Task } from "../../domain/records";
import { localPreferences } from "../../prefs";
import { shellBridge } from "../../shell/bridge";
import { appConfig } from "../../shell/config";
import { AgendaView } from "../agenda/AgendaView";
import { CalendarPage } from "../calendar/CalendarPage";
import { CompletedView } from "../completed/CompletedView";
import { TaskEditorDialog } from "../editor/TaskEditorDialog";
import { FeedbackDialog } from "../feedback/FeedbackDialog";
import { ReauthNotices } from "../google/ReauthNotices";
import { NewTaskDialog } from "../newTask/NewTaskDialog";
import { SettingsDialog } from "../../settings/SettingsDialog";
import { useDialogStack } from "./dialogStack";
import { EditingTaskProvider, useEditingTaskSource } from "./editingTask";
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
  const [reveal, setReveal] = useState<RevealRequest | null>(null);
  const clearReveal = useCallback(() => setReveal(null), []);
  const [newTaskOpen, setNewTaskOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const dialogs = useDialogStack();
  const editing = useEditingTaskSource();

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
      // The key never types into the page, and opens nothing over another dialog.
      event.preventDefault();
      if (!dialogs.isEmpty()) return;
      if (shortcut === "new-task") setNewTaskOpen(true);
      else setSettingsOpen(true);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [dialogs]);

  // The desktop entry's "タスク追加" reaches a running program as this event; like Ctrl+N it opens
  // nothing over another dialog.
  useEffect(() => {
    const bridge = shellBridge();
    if (!bridge) return;
    return bridge.listen("open-new-task", () => {
      if (dialogs.isEmpty()) setNewTaskOpen(true);
    });
  }, [dialogs]);

  return (
    <EditingTaskProvider value={editing}>
      <div className="frame" data-testid="main-frame">
        <ReauthNotices />
        <TitleBar config={config} collapsed={collapsed} onToggleSidebar={toggleSidebar} />
        <div className="frame__body">
          <Sidebar
            collapsed={collapsed}
            view={view}
            onSelectView={setView}
            onNewTask={() => setNewTaskOpen(true)}
            onOpenFeedback={() => setFeedbackOpen(true)}
            onOpenSettings={() => setSettingsOpen(true)}
          />
          <main className="frame__content">
            {view === "calendar" ? <CalendarPage reveal={reveal} onRevealDone={clearReveal} /> : null}
            {view === "agenda" ? <AgendaView onJumpToCalendar={jumpToCalendar} /> : null}
            {view === "done" ? <CompletedView onJumpToCalendar={jumpToCalendar} /> : null}
          </main>
        </div>
        {newTaskOpen ? <NewTaskDialog onClose={() => setNewTaskOpen(false)} /> : null}
        {settingsOpen ? <SettingsDialog onClose={() => setSettingsOpen(false)} /> : null}
        {feedbackOpen ? <FeedbackDialog onClose={() => setFeedbackOpen(false)} /> : null}
        {editing.editingTask ? (
          // The calendar is already where a jump would go; the other views give the editor one.
          <TaskEditorDialog key={editing.modalKey} task={editing.editingTask} onClose={editing.closeTask} onReveal={view === "calendar" ? undefined : jumpToCalendar} />
        ) : null}
      </div>
    </EditingTaskProvider>
  );
}
