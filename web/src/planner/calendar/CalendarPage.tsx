// The calendar view: the month heading with the week buttons, and the week grid in its panel.
// It turns the grid's requests into task operations.

import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useQuery } from "../../backend/react";
import { categoryMap } from "../../domain/categories";
import { DEFAULT_DURATION_MIN, type Category, type FailedCalendar, type Instant, type Minutes, type Task } from "../../domain/records";
import { useTaskOperations } from "../../domainReact/taskOperations";
import { useBoardSource } from "../../domainReact/useBoardSource";
import { useWorkSpansAround } from "../../domainReact/useWorkSpans";
import { localPreferences, startOfWeek, usePreference } from "../../prefs";
import { useEditingTaskState } from "../frame/editingTask";
import { useBusyLabel } from "../frame/BusyLabel";
import { useMinuteClock } from "../frame/minuteClock";
import { useGoogleEventSource } from "../google/GoogleEventSource";
import { failedCalendarsText, LOAD_FAILED, loadFailedHeading } from "../google/eventRules";
import type { RevealRequest } from "../frame/revealRequest";
import { useToasts } from "../frame/ToastService";
import { NewTaskDialog } from "../frame/deferredParts";
import { InboxPanel } from "../inbox/InboxPanel";
import { InboxSplitter } from "../inbox/InboxSplitter";
import { RecurrenceScopeDialog } from "../scope/RecurrenceScopeDialog";
import type { OccurrenceChange } from "../scope/scopeChange";
import { useRescheduleInstance } from "../scope/useRescheduleInstance";
import { allDayNeedsScope, inboxReturnBlockReason, scheduleNeedsScope, type PendingCreate } from "../week/layout";
import { WeekGrid } from "../week/WeekGrid";
import { useWorkTimer } from "../workTimer/useWorkTimer";
import type { BoardApi, WeekGridCallbacks } from "../week/weekGridContract";
import "./calendar.css";

const DAY_MS = 86_400_000;
const NO_CATEGORIES: Category[] = [];

export interface CalendarPageProps {
  reveal: RevealRequest | null;
  onRevealDone: () => void;
}

export function CalendarPage({ reveal, onRevealDone }: CalendarPageProps) {
  const now = useMinuteClock();
  const [visibleDate, setVisibleDate] = useState<Instant>(() => Date.now());
  const { board, isLoading } = useBoardSource(now, visibleDate);
  const workSpans = useWorkSpansAround(visibleDate);
  const categories = useQuery<Category[]>("categories.list", {}) ?? NO_CATEGORIES;
  const colors = useMemo(() => categoryMap(categories), [categories]);
  const weekStartDay = usePreference(localPreferences().weekStart);
  const [openedAt] = useState(() => Date.now());
  const weekStart = useMemo(() => startOfWeek(openedAt, weekStartDay) - 14 * DAY_MS, [openedAt, weekStartDay]);
  const [pendingCreate, setPendingCreate] = useState<PendingCreate | null>(null);
  const [scopeQuestion, setScopeQuestion] = useState<{ task: Task; change: OccurrenceChange } | null>(null);
  const rescheduleInstance = useRescheduleInstance();
  const editing = useEditingTaskState();
  const operations = useTaskOperations();
  const toasts = useToasts();
  const timer = useWorkTimer();
  const boardApi = useRef<BoardApi | null>(null);
  const [storedInboxWidth] = useState(() => localPreferences().inboxWidth.read());
  const [draggedInboxWidth, setDraggedInboxWidth] = useState<number | null>(null);
  const [inboxDropActive, setInboxDropActive] = useState(false);

  const google = useGoogleEventSource(visibleDate);
  useGoogleLoadToast(google.error, google.failedCalendars, google.loading, google.refresh);
  useBusyLabel(google.loading && google.error === null && google.events.length > 0, "Google予定を更新中");

  const gridTasks = useMemo(() => [...board.scheduled, ...board.overdue, ...board.blocks], [board]);

  // Reveal once the board has loaded; a new nonce reveals again.
  useEffect(() => {
    if (!reveal || isLoading || !boardApi.current) return;
    boardApi.current.revealTask(reveal.scheduledStart, reveal.id);
    onRevealDone();
  }, [reveal, isLoading, onRevealDone]);

  const callbacks = useMemo<WeekGridCallbacks>(() => {
    const find = (id: string): Task | undefined => gridTasks.find((task) => task._id === id);
    const ignore = () => {
      // A failed operation undoes its own optimistic change; the gesture adds nothing.
    };
    return {
      // A changed occurrence of a repeating task first asks which occurrences the change is for.
      onSchedule(id: string, start: Instant, duration: Minutes) {
        const task = find(id);
        if (task && scheduleNeedsScope(task, start, duration)) {
          setScopeQuestion({ task, change: { scheduledStart: start, durationMin: duration, allDay: false } });
          return;
        }
        operations.schedule({ id, scheduledStart: start, durationMin: duration }).catch(ignore);
      },
      onScheduleAllDay(id: string, day: Instant) {
        const task = find(id);
        if (task && allDayNeedsScope(task, day)) {
          setScopeQuestion({ task, change: { scheduledStart: day, durationMin: task.durationMin ?? DEFAULT_DURATION_MIN, allDay: true } });
          return;
        }
        operations.schedule({ id, scheduledStart: day, allDay: true }).catch(ignore);
      },
      onUnschedule(id: string) {
        const task = find(id);
        const reason = task ? inboxReturnBlockReason(task) : null;
        if (reason) {
          toasts.show({ id: "inbox-return-blocked", variant: "warning", durationMs: 6000, title: "インボックスに戻せません", message: reason });
          return;
        }
        operations.schedule({ id }).catch(ignore);
      },
      onCreateAt(start: Instant, duration: Minutes) {
        setPendingCreate({ scheduledStart: start, durationMin: duration });
      },
      onCreateAllDayAt(day: Instant) {
        setPendingCreate({ scheduledStart: day, allDay: true });
      },
      onOpenTask: editing.openTask,
      onDone: (id: string) => void operations.markDone(id).catch(ignore),
      onReopen: (id: string) => void operations.reopen(id).catch(ignore),
      onInboxDropHint: setInboxDropActive,
      onStartWork: timer.start,
      onStopWork: timer.stop,
    };
  }, [gridTasks, operations, toasts, editing.openTask, timer.start, timer.stop]);

  const onVisibleDateChange = useCallback((date: Instant) => setVisibleDate(date), []);
  const closeCreate = useCallback(() => setPendingCreate(null), []);
  const closeScope = useCallback(() => setScopeQuestion(null), []);
  const inboxCallbacks = useMemo(() => {
    const ignore = () => undefined;
    return {
      onSetCategory: (id: string, categoryId: string | undefined) => void operations.setCategory(id, categoryId).catch(ignore),
      onReorderInbox: (ids: string[], move: { id: string; categoryId?: string } | undefined) =>
        void operations.reorderInbox(move ? { ids, move } : { ids }).catch(ignore),
      onRevealTask: (task: Task) => {
        if (task.scheduledStart !== undefined) boardApi.current?.revealTask(task.scheduledStart, task._id);
      },
    };
  }, [operations]);

  return (
    <div className="calendar" data-testid="calendar">
      <header className="calendar__header" data-drag-region="">
        <MonthHeading date={visibleDate} />
        <div className="calendar__nav" role="group" aria-label="週の移動">
          <button type="button" className="calendar__nav-button" aria-label="前の週" title="前の週" onClick={() => boardApi.current?.scrollByDays(-7)}>
            <Chevron direction="left" />
          </button>
          <button type="button" className="calendar__nav-button calendar__nav-today" onClick={() => boardApi.current?.scrollToToday()}>
            今日
          </button>
          <button type="button" className="calendar__nav-button" aria-label="次の週" title="次の週" onClick={() => boardApi.current?.scrollByDays(7)}>
            <Chevron direction="right" />
          </button>
        </div>
      </header>
      {isLoading ? (
        <p className="calendar__loading">読み込み中…</p>
      ) : (
        <div className="calendar__body">
          <div className="calendar__panel">
            <WeekGrid
              tasks={gridTasks}
              allTasks={board.all}
              weekStart={weekStart}
              days={28}
              now={now}
              pendingCreate={pendingCreate}
              googleEvents={google.events}
              calendarEmojiSvgById={google.calendarEmojiSvgById}
              categories={colors}
              workSpans={workSpans}
              callbacks={callbacks}
              runningTaskId={timer.runningTaskId}
              onVisibleDateChange={onVisibleDateChange}
              boardApi={boardApi}
            />
          </div>
          <InboxSplitter width={draggedInboxWidth ?? storedInboxWidth} onWidth={setDraggedInboxWidth} />
          <InboxPanel
            tasks={board.inbox}
            overdueTasks={board.overdue}
            now={now}
            categories={colors}
            dropActive={inboxDropActive}
            width={draggedInboxWidth ?? storedInboxWidth}
            onDone={callbacks.onDone}
            onUnschedule={callbacks.onUnschedule}
            onOpenTask={callbacks.onOpenTask}
            onStartWork={timer.start}
            onStopWork={timer.stop}
            runningTaskId={timer.runningTaskId}
            {...inboxCallbacks}
          />
        </div>
      )}
      {scopeQuestion ? (
        <RecurrenceScopeDialog
          task={scopeQuestion.task}
          change={scopeQuestion.change}
          // The answer comes back through the live list; a failure undoes the optimistic move by itself.
          onSelect={(scope) => void rescheduleInstance(scopeQuestion.task._id, scopeQuestion.change, scope).catch(() => undefined)}
          onClose={closeScope}
        />
      ) : null}
      {pendingCreate ? (
        <Suspense fallback={null}>
          <NewTaskDialog at={pendingCreate.scheduledStart} allDay={pendingCreate.allDay === true} onClose={closeCreate} />
        </Suspense>
      ) : null}
    </div>
  );
}

const LOAD_TOAST = "google-calendar-load";

/** The sticky toast of a failed Google fetch: raised after each failed fetch, gone when the error
 * clears, when the user retries, or when the page goes away. */
function useGoogleLoadToast(error: string | null, failed: readonly FailedCalendar[], loading: boolean, refresh: () => void) {
  const toasts = useToasts();
  // The latest refresh, so that a new one (after every overview answer) does not raise the toast again.
  const latestRefresh = useRef(refresh);
  latestRefresh.current = refresh;
  useEffect(() => {
    if (error === null) {
      toasts.dismiss(LOAD_TOAST);
      return;
    }
    if (loading) return;
    const retry = () => {
      toasts.dismiss(LOAD_TOAST);
      latestRefresh.current();
    };
    // A fetch that read some calendars names the ones it could not.
    const message =
      failed.length === 0 ? (
        LOAD_FAILED
      ) : (
        <>
          {loadFailedHeading(failed)}
          <span className="google-load-notice__calendars" data-testid="google-load-failed-calendars">
            {failedCalendarsText(failed)}
          </span>
        </>
      );
    toasts.show({ id: LOAD_TOAST, variant: "error", durationMs: null, message, action: { label: "再試行", onClick: retry } });
  }, [toasts, error, failed, loading]);
  useEffect(() => () => toasts.dismiss(LOAD_TOAST), [toasts]);
}

function MonthHeading({ date }: { date: Instant }) {
  const day = new Date(date);
  const month = day.getMonth() + 1;
  const year = day.getFullYear();
  // The key makes the pair slide in again whenever the month changes.
  return (
    <h1 className="calendar__month" key={year * 100 + month} data-testid="calendar-month">
      <span className="calendar__month-number">{month}月</span>
      <span className="calendar__year">{year}</span>
    </h1>
  );
}

function Chevron({ direction }: { direction: "left" | "right" }) {
  return (
    <svg viewBox="0 0 20 20" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={direction === "left" ? "M12.5 4.5L7 10l5.5 5.5" : "M7.5 4.5L13 10l-5.5 5.5"} />
    </svg>
  );
}
