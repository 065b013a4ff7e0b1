// One task's editor: title, category, day and time, links, recurrence, notes, done, delete and
// carry-over. Every save goes through the ordered call list of the save sequence.

import { useEffect, useMemo, useRef, useState } from "react";
import { skip, useQuery } from "../../backend/react";
import type { Category, Id, RecurringRule, Task } from "../../domain/records";
import { displayedStatus, isTimeBlock, tasksById } from "../../domain/taskRules";
import { NOTES_LIMIT, TITLE_LIMIT } from "../../domain/textLimits";
import { localPreferences, usePreference } from "../../prefs";
import { isComposing } from "../../quick/form/keyboard";
import { ErrorLine } from "../../settings/SettingsSection";
import { DateMenu, type DateMenuChoice } from "../fields/DateMenu";
import { dateTextOf } from "../fields/localDates";
import { TimeRangeField } from "../fields/TimeRangeField";
import { DialogBody, DialogFooter, DialogHeader, useCloseDialog } from "../frame/ModalDialog";
import { useToasts } from "../frame/ToastService";
import { CategoryPicker } from "../inbox/CategoryPicker";
import { initialRecurrence, withLoadedRule, type RecurrenceState } from "../recurrence/recurrenceRules";
import { ActualWorkSection } from "./ActualWorkSection";
import { ContinuationLinks } from "./ContinuationLinks";
import { canSave as savingAllowed, offersCarryOver, showsDoneCheckbox, type EditorMode } from "./editorRules";
import { CategoryHint } from "./CategoryHint";
import { CarryOverIcon, JumpIcon, QUICK_DATE_ICONS, TrashIcon } from "./icons";
import { quickDateChoices } from "./quickDates";
import { RecurrenceSection } from "./RecurrenceSection";
import { errorMessage, planSave, runCalls, updateCall, type BackendCall } from "./saveSequence";
import { initialDraft, isAllDayDraft, type ScheduleDraft } from "./scheduleDraft";
import { useEditorCalls } from "./useEditorCalls";
import { useWorkSpanOperations } from "../../domainReact/workSpanOperations";
import { useWorkSpans } from "../../domainReact/useWorkSpans";
import { startsWork } from "../../domain/workSpanOptimistic";
import { failureText } from "../../session/sessionState";
import "../../settings/controls.css";
import "./editor.css";

const NO_CATEGORIES: Category[] = [];

export interface TaskEditorProps {
  task: Task;
  /** The task's notes once `tasks.get` has answered; undefined until then. */
  notes: string | undefined;
  mode: EditorMode;
  allTasks: readonly Task[];
  onReveal: ((task: Task) => void) | undefined;
  onContinued: (id: Id) => void;
  onOpenTask: (id: Id) => void;
}

export function TaskEditor({ task, notes, mode, allTasks, onReveal, onContinued, onOpenTask }: TaskEditorProps) {
  const close = useCloseDialog();
  const toasts = useToasts();
  const send = useEditorCalls();
  const format = usePreference(localPreferences().timeFormat);
  const categories = useQuery<Category[]>("categories.list", {}) ?? NO_CATEGORIES;
  const rule = useQuery<RecurringRule | null>("recurring.get", task.recurringTaskId !== undefined ? { id: task.recurringTaskId } : skip);
  const [today] = useState(() => dateTextOf(Date.now()));

  const [title, setTitle] = useState(task.title);
  const [notesText, setNotesText] = useState("");
  const notesTouched = useRef(false);
  const [categoryId, setCategoryId] = useState<Id | undefined>(task.categoryId);
  const [draft, setDraft] = useState<ScheduleDraft>(() => initialDraft(task));
  const [recurrence, setRecurrence] = useState<RecurrenceState>(() => initialRecurrence(task, today));
  const appliedRule = useRef<Id | null>(null);
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const [pendingDone, setPendingDone] = useState<boolean | null>(null);
  const titleField = useRef<HTMLInputElement>(null);
  const workSpans = useWorkSpanOperations();
  const running = useWorkSpans().running?.taskId === task._id;

  // Also after a switch, when the dialog's own first focus has long passed.
  useEffect(() => titleField.current?.focus(), []);

  useEffect(() => {
    if (notes !== undefined && !notesTouched.current) setNotesText(notes);
  }, [notes]);

  // A rule fills the section once; later answers for the same rule leave the user's choices alone.
  useEffect(() => {
    if (!rule || appliedRule.current === rule._id) return;
    appliedRule.current = rule._id;
    setRecurrence((previous) => withLoadedRule(previous, rule));
  }, [rule]);

  const byId = useMemo(() => tasksById(allTasks), [allTasks]);
  const fields = { title, notes: notesText, categoryId };
  const allowed = savingAllowed(task, { title, draft, recurrence, rule, notesLoaded: notes !== undefined });
  const displayedDone = pendingDone ?? displayedStatus(task, byId) === "done";

  /** Saves `saved` (after marking the task done or open, when `done` is given) and closes once all went through. */
  const save = async (saved: ScheduleDraft, done?: boolean) => {
    if (inFlight.current) return;
    let plan;
    try {
      plan = planSave(task, fields, saved, recurrence, rule);
    } catch (reason) {
      setError(errorMessage(reason));
      return;
    }
    if (plan.kind === "blocked") {
      toasts.show({ id: "inbox-return-blocked", variant: "warning", durationMs: 6000, title: "インボックスに戻せません", message: plan.reason });
      return;
    }
    const status: BackendCall[] = done === undefined ? [] : [{ name: done ? "tasks.markDone" : "tasks.reopen", args: { id: task._id } }];
    if (done !== undefined) setPendingDone(done);
    await run([...status, ...plan.calls], () => close(), () => setPendingDone(null));
  };

  /** Runs the calls in order; a failure leaves the dialog open with the message in red. */
  const run = async (calls: BackendCall[], onDone: (results: unknown[]) => void, onFailure?: () => void) => {
    inFlight.current = true;
    setBusy(true);
    setError(null);
    const outcome = await runCalls(calls, send);
    inFlight.current = false;
    if (!outcome.ok) {
      setBusy(false);
      setError(outcome.message);
      onFailure?.();
      return;
    }
    onDone(outcome.results);
  };

  const submit = () => {
    if (allowed) void save(draft);
  };

  const toggleDone = () => {
    if (allowed) void save(draft, !displayedDone);
  };

  // The choice's draft is saved at once, when saving is allowed with the fields as they were.
  const chooseQuickDate = (date: string | undefined) => {
    const quick: ScheduleDraft = { dateStr: date ?? "", allDay: true, startTime: "", endTime: "", endDays: 0 };
    editDraft(() => quick);
    if (allowed) void save(quick);
  };

  const carryOver = () => {
    if (!allowed || inFlight.current) return;
    void run([updateCall(task, fields), { name: "tasks.createContinuation", args: { id: task._id } }], (results) => {
      setBusy(false);
      onContinued(results[1] as Id);
    });
  };

  const remove = () => {
    if (inFlight.current) return;
    void run([{ name: "tasks.remove", args: { id: task._id } }], () => close());
  };

  const toggleLinkedDone = (linked: Task, linkedDone: boolean) => {
    send({ name: linkedDone ? "tasks.reopen" : "tasks.markDone", args: { id: linked._id } }).catch((reason: unknown) => setError(errorMessage(reason)));
  };

  // A task without a time is planned at the start's minute by the backend: the fields follow that
  // plan as the live list brings it (until the user changes them), so that a save keeps it.
  const followsStart = useRef(false);
  const live = byId.get(task._id);
  useEffect(() => {
    if (followsStart.current && live?.scheduledStart !== undefined && live.allDay !== true) setDraft(initialDraft(live));
  }, [live]);
  const editDraft = (change: (previous: ScheduleDraft) => ScheduleDraft) => {
    followsStart.current = false;
    setDraft(change);
  };
  const startWork = () => {
    setError(null);
    if (draft.dateStr === "" || isAllDayDraft(draft)) followsStart.current = true;
    workSpans.start(task._id).catch((reason: unknown) => {
      followsStart.current = false;
      setError(failureText(reason));
    });
  };
  const stopWork = () => {
    setError(null);
    workSpans.stop(task._id).catch((reason: unknown) => setError(failureText(reason)));
  };

  const jump = onReveal
    ? (target: Task) => {
        onReveal(target);
        close();
      }
    : undefined;

  const choices: DateMenuChoice[] = quickDateChoices(today).map((choice) => {
    const Icon = QUICK_DATE_ICONS[choice.key];
    return { ...choice, icon: <Icon /> };
  });

  return (
    <>
      <DialogHeader title={mode === "continuation" ? "続きを作る" : "タスクを編集"} {...(mode === "continuation" ? { icon: <CarryOverIcon /> } : {})} />
      <DialogBody>
        {mode === "continuation" ? (
          <p className="task-editor__info" data-testid="continuation-info">
            元の予定は「持ち越し」としてその時間に残りました。続きのタイトルや日時を決めて保存してください。 「やめる」を押すと続きは作られず、元の予定も持ち越し前に戻ります。
          </p>
        ) : null}
        <div className="task-editor__row">
          {showsDoneCheckbox(task, mode) ? (
            <input
              type="checkbox"
              className="task-editor__done"
              data-testid="editor-done"
              checked={displayedDone}
              aria-label={displayedDone ? "未完了に戻す" : "完了にする"}
              title={displayedDone ? "未完了に戻す" : "完了にする"}
              disabled={!allowed || busy}
              onChange={toggleDone}
            />
          ) : null}
          <input
            ref={titleField}
            type="text"
            className="task-editor__title"
            aria-label="タスク名"
            placeholder="タスク名"
            value={title}
            maxLength={TITLE_LIMIT}
            data-autofocus
            disabled={busy}
            onChange={(event) => setTitle(event.target.value)}
            onKeyDown={(event) => {
              if (event.key !== "Enter" || isComposing(event)) return;
              event.preventDefault();
              submit();
            }}
          />
          <CategoryPicker categoryId={categoryId} onChange={setCategoryId} />
        </div>
        <div className="task-editor__row task-editor__row--wrap">
          <span className="task-editor__label">日付</span>
          <DateMenu
            value={draft.dateStr}
            today={today}
            choices={choices}
            disabled={busy}
            onChoose={(choice) => chooseQuickDate(choice.date)}
            onPickDate={(dateStr) => editDraft((previous) => ({ ...previous, dateStr }))}
          />
          <span className="task-editor__label">時刻</span>
          <TimeRangeField
            range={draft}
            disabled={busy}
            onChange={(range) => editDraft((previous) => ({ ...previous, ...range, dateStr: previous.dateStr || (range.allDay ? "" : today) }))}
          />
          <CategoryHint categoryId={categoryId} categories={categories} allTasks={allTasks} />
          {jump && task.scheduledStart !== undefined ? (
            <button type="button" className="settings-button task-editor__jump" onClick={() => jump(task)}>
              <JumpIcon />
              カレンダーにジャンプ
            </button>
          ) : null}
        </div>
        <ContinuationLinks
          task={task}
          byId={byId}
          categories={categories}
          now={Date.now()}
          format={format}
          onOpenTask={onOpenTask}
          onJump={jump}
          onToggleDone={toggleLinkedDone}
        />
        <RecurrenceSection
          state={recurrence}
          onChange={setRecurrence}
          draft={draft}
          recurring={task.recurringTaskId !== undefined}
          ruleLoading={rule === undefined}
          busy={busy}
        />
        {mode === "edit" && !isTimeBlock(task) ? (
          <ActualWorkSection
            task={task}
            canStart={startsWork(task)}
            running={running}
            onStart={startWork}
            onStop={stopWork}
            disabled={busy}
          />
        ) : null}
        <section className="task-editor__section">
          <span className="task-editor__label">メモ</span>
          <textarea
            className="task-editor__notes"
            rows={3}
            aria-label="メモ"
            placeholder="補足メモ（任意）"
            value={notesText}
            maxLength={NOTES_LIMIT}
            disabled={notes === undefined}
            onChange={(event) => {
              notesTouched.current = true;
              setNotesText(event.target.value);
            }}
          />
        </section>
        <ErrorLine message={error} />
      </DialogBody>
      <DialogFooter>
        {mode === "continuation" ? (
          <>
            <button type="button" className="settings-button" title="続きの作成を取り消し、元の予定を持ち越し前に戻す" disabled={busy} onClick={remove}>
              やめる
            </button>
            <span className="task-editor__spacer" />
            <button type="button" className="settings-button settings-button--primary" disabled={busy || !allowed} onClick={submit}>
              {busy ? "保存中…" : "保存"}
            </button>
          </>
        ) : confirmingDelete ? (
          <>
            <span className="task-editor__confirm">削除しますか？</span>
            <span className="task-editor__spacer" />
            <button type="button" className="settings-button settings-button--danger" disabled={busy} onClick={remove}>
              削除
            </button>
            <button type="button" className="settings-button" disabled={busy} onClick={() => setConfirmingDelete(false)}>
              やめる
            </button>
          </>
        ) : (
          <>
            <button type="button" className="settings-button settings-button--danger" title="タスクを削除" disabled={busy} onClick={() => setConfirmingDelete(true)}>
              <TrashIcon />
              削除
            </button>
            {offersCarryOver(task, mode) ? (
              <button type="button" className="settings-button" title="この時間は持ち越しとして残し、続きを別の日時に作る" disabled={busy || !allowed} onClick={carryOver}>
                <CarryOverIcon />
                {busy ? "作成中…" : "続きを作る"}
              </button>
            ) : null}
            <span className="task-editor__spacer" />
            <button type="button" className="settings-button" disabled={busy} onClick={close}>
              キャンセル
            </button>
            <button type="button" className="settings-button settings-button--primary" disabled={busy || !allowed} onClick={submit}>
              {busy ? "保存中…" : "保存"}
            </button>
          </>
        )}
      </DialogFooter>
    </>
  );
}
