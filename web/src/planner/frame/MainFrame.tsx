// The planner's window: title bar, sidebar and the one view that is shown.

import { startTransition, Suspense, useCallback, useEffect, useState } from "react";
import type { Task } from "../../domain/records";
import { localPreferences } from "../../prefs";
import { shellBridge } from "../../shell/bridge";
import { appConfig } from "../../shell/config";
import { afterFirstDrawn } from "../../shell/drawnMark";
import { CalendarPage } from "../calendar/CalendarPage";
import { ReauthNotices } from "../google/ReauthNotices";
import { AgendaView, CompletedView, FeedbackDialog, NewTaskDialog, preloadDeferredParts, SettingsDialog, TaskEditorDialog } from "./deferredParts";
import { useDialogStack } from "./dialogStack";
import { EditingTaskProvider, useEditingTaskSource } from "./editingTask";
import { frameShortcut } from "./keyboard";
import { revealRequestFor, type RevealRequest } from "./revealRequest";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import type { ViewId } from "./views";
import "./frame.css";

// Without tasks the planner marks no first frame: the other parts then load after this long.
const PRELOAD_AT_LATEST_MS = 2000;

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
  // A view whose code is still loading leaves the one shown until it is ready.
  const selectView = useCallback((next: ViewId) => startTransition(() => setView(next)), []);

  useEffect(() => {
    let started = false;
    const preload = () => {
      if (started) return;
      started = true;
      preloadDeferredParts();
    };
    const stop = afterFirstDrawn("planner", preload);
    const timer = setTimeout(preload, PRELOAD_AT_LATEST_MS);
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, []);

  const toggleSidebar = useCallback(() => {
    setCollapsed((previous) => {
      preferences.sidebarCollapsed.write(!previous);
      return !previous;
    });
  }, [preferences]);

  const jumpToCalendar = useCallback((task: Task) => {
    setReveal((previous) => {
      const request = revealRequestFor(task, previous?.nonce ?? 0);
      if (request) startTransition(() => setView("calendar"));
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
            onSelectView={selectView}
            onNewTask={() => setNewTaskOpen(true)}
            onOpenFeedback={() => setFeedbackOpen(true)}
            onOpenSettings={() => setSettingsOpen(true)}
          />
          <main className="frame__content">
            <Suspense fallback={null}>
              {view === "calendar" ? <CalendarPage reveal={reveal} onRevealDone={clearReveal} /> : null}
              {view === "agenda" ? <AgendaView onJumpToCalendar={jumpToCalendar} /> : null}
              {view === "done" ? <CompletedView onJumpToCalendar={jumpToCalendar} /> : null}
            </Suspense>
          </main>
        </div>
        {/* A dialog asked for before its code is in appears when it is: nothing stands in for it. */}
        <Suspense fallback={null}>
          {newTaskOpen ? <NewTaskDialog onClose={() => setNewTaskOpen(false)} /> : null}
          {settingsOpen ? <SettingsDialog onClose={() => setSettingsOpen(false)} /> : null}
          {feedbackOpen ? <FeedbackDialog onClose={() => setFeedbackOpen(false)} /> : null}
          {editing.editingTask ? (
            // The calendar is already where a jump would go; the other views give the editor one.
            <TaskEditorDialog key={editing.modalKey} task={editing.editingTask} onClose={editing.closeTask} onReveal={view === "calendar" ? undefined : jumpToCalendar} />
          ) : null}
        </Suspense>
      </div>
    </EditingTaskProvider>
  );
}
