// The "Googleカレンダー" settings page: the connected accounts, their calendars and the operations on
// them. The backend does the work with Google; the page runs one operation at a time.

import { useMemo, useRef, useState, type ReactNode } from "react";
import { useAction, useMutation, useQuery } from "../../backend/react";
import type { JsonValue } from "../../backend/protocol";
import type { CalendarOverview, ConnectedCalendar, GoogleConnection } from "../../domain/records";
import { EmojiImage } from "../../emoji/EmojiImage";
import { PlusIcon } from "../../planner/frame/icons";
import { DialogBody, DialogFooter, DialogHeader, ModalDialog, useCloseDialog } from "../../planner/frame/ModalDialog";
import { useStartOAuth } from "../../planner/google/startOAuth";
import { failureText } from "../../session/sessionState";
import { ErrorLine, SettingsSection } from "../SettingsSection";
import { CalendarAppearanceDialog } from "./CalendarAppearanceDialog";
import { canAddAccount, connectionCount, OperationSlot, shownColour, shownEmoji, shownName, statusLook, withCalendarVisible } from "./calendarRules";
import { PencilIcon, RefreshIcon, UnlinkIcon } from "./icons";
import "../records.css";
import "./google-settings.css";

const OVERVIEW = "googleCalendar.overview";

interface Operations {
  running: string | null;
  /** Runs `call` in the page's one slot; refused while another operation runs. */
  run: (key: string, call: () => Promise<unknown>) => Promise<void>;
  /** Runs a quick change beside the slot (a calendar's visibility), showing only its failure. */
  report: (call: () => Promise<unknown>) => Promise<void>;
}

function useOperations(): Operations & { error: string | null } {
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const slot = useRef(new OperationSlot()).current;
  const report = async (call: () => Promise<unknown>) => {
    setError(null);
    try {
      await call();
    } catch (reason) {
      setError(failureText(reason));
    }
  };
  const run = async (key: string, call: () => Promise<unknown>) => {
    if (!slot.take(key)) return;
    setRunning(key);
    try {
      await report(call);
    } finally {
      slot.free(key);
      setRunning(null);
    }
  };
  return { running, error, run, report };
}

/** `besideAdd`: buttons beside " アカウントを追加" (the one that subscribes to a published calendar). */
export function GoogleCalendarPage({ besideAdd }: { besideAdd?: ReactNode }) {
  const overview = useQuery<CalendarOverview>(OVERVIEW);
  const operations = useOperations();
  const startOAuth = useStartOAuth();
  const refreshCalendars = useAction<{ connectionId: string }>("googleCalendarActions.refreshCalendars");
  const disconnect = useAction<{ connectionId: string }>("googleCalendarActions.disconnect");
  const [editing, setEditing] = useState<ConnectedCalendar | null>(null);
  const [disconnecting, setDisconnecting] = useState<GoogleConnection | null>(null);
  const { running, run } = operations;

  return (
    <SettingsSection
      description="Googleカレンダーの予定を表示できます。"
      action={
        <div className="settings-section__actions">
          <button
            type="button"
            className="settings-button"
            disabled={!canAddAccount(overview, running)}
            onClick={() => void run("connect", startOAuth)}
          >
            <PlusIcon /> アカウントを追加
          </button>
          {besideAdd}
        </div>
      }
    >
      <p className="settings-hint" data-testid="google-connection-count">
        {connectionCount(overview)}
      </p>
      <ErrorLine message={operations.error} />
      {overview === undefined ? (
        <p className="settings-hint">読み込み中…</p>
      ) : overview.connections.length === 0 ? (
        <div className="record-list__empty">Googleアカウントはまだ接続されていません</div>
      ) : (
        <ul className="google-connections">
          {overview.connections.map((connection) => (
            <ConnectionCard
              key={connection._id}
              connection={connection}
              operations={operations}
              onRefresh={() => void run(`refresh:${connection._id}`, () => refreshCalendars({ connectionId: connection._id }))}
              onReauth={() => void run(`reauth:${connection._id}`, startOAuth)}
              onDisconnect={() => setDisconnecting(connection)}
              onEdit={setEditing}
            />
          ))}
        </ul>
      )}
      {editing ? <CalendarAppearanceDialog calendar={editing} onClose={() => setEditing(null)} /> : null}
      {disconnecting ? (
        <DisconnectDialog
          connection={disconnecting}
          busy={running !== null}
          onConfirm={() => run(`delete:${disconnecting._id}`, () => disconnect({ connectionId: disconnecting._id }))}
          onClose={() => setDisconnecting(null)}
        />
      ) : null}
    </SettingsSection>
  );
}

function ConnectionCard({
  connection,
  operations,
  onRefresh,
  onReauth,
  onDisconnect,
  onEdit,
}: {
  connection: GoogleConnection;
  operations: Operations;
  onRefresh: () => void;
  onReauth: () => void;
  onDisconnect: () => void;
  onEdit: (calendar: ConnectedCalendar) => void;
}) {
  const { running } = operations;
  const status = statusLook(connection);
  const busy = running !== null;
  const spinning = (key: string) => (running === `${key}:${connection._id}` ? " is-spinning" : "");
  return (
    <li className="google-connection" data-testid="google-connection">
      <div className="google-connection__head">
        <div className="google-connection__who">
          <span className="google-connection__email">{connection.googleEmail}</span>
          <span className="google-connection__status">
            <span className={`google-connection__dot${status.ok ? " is-ok" : ""}`} />
            {status.text}
          </span>
        </div>
        {connection.status === "connected" ? (
          <button type="button" className={`settings-button settings-button--icon${spinning("refresh")}`} title="カレンダー一覧を再同期" aria-label="カレンダー一覧を再同期" disabled={busy} onClick={onRefresh}>
            <RefreshIcon />
          </button>
        ) : (
          <button
            type="button"
            className={`settings-button${spinning("reauth")}`}
            title="Googleで再認証する（同意画面ですべての権限にチェックを入れてください）"
            disabled={busy}
            onClick={onReauth}
          >
            <RefreshIcon />
            再認証
          </button>
        )}
        <button type="button" className="settings-button settings-button--icon" title="接続を解除" aria-label="接続を解除" disabled={busy} onClick={onDisconnect}>
          <UnlinkIcon />
        </button>
      </div>
      {connection.calendars.length > 0 ? (
        <ul className="google-calendars">
          {connection.calendars.map((calendar) => (
            <CalendarRow key={calendar._id} calendar={calendar} operations={operations} onEdit={() => onEdit(calendar)} />
          ))}
        </ul>
      ) : null}
    </li>
  );
}

function CalendarRow({ calendar, operations, onEdit }: { calendar: ConnectedCalendar; operations: Operations; onEdit: () => void }) {
  const setVisible = useSetCalendarVisible();
  const name = shownName(calendar);
  return (
    <li className="google-calendar" data-testid="google-calendar">
      <label className="google-calendar__label">
        <input
          type="checkbox"
          checked={calendar.visible}
          aria-label={`${name}を表示`}
          onChange={(event) => {
            const visible = event.target.checked;
            void operations.report(() => setVisible({ calendarId: calendar._id, visible }));
          }}
        />
        <EmojiImage name={shownEmoji(calendar)} svg={calendar.emojiSvg} size={16} />
        <span className="google-calendar__dot" style={{ backgroundColor: shownColour(calendar) }} />
        <span className="google-calendar__name">{name}</span>
        {calendar.primary ? <span className="google-calendar__primary">メイン</span> : null}
      </label>
      <button type="button" className="settings-button settings-button--icon" title="表示名・アイコン・色を編集" aria-label="表示名・アイコン・色を編集" onClick={onEdit}>
        <PencilIcon />
      </button>
    </li>
  );
}

/** The check box follows the click at once; a failure puts the backend's answer back. */
function useSetCalendarVisible() {
  const mutation = useMutation<{ calendarId: string; visible: boolean }>("googleCalendar.setCalendarVisible");
  return useMemo(
    () =>
      mutation.withOptimisticUpdate((store, { calendarId, visible }) => {
        const current = store.getQuery(OVERVIEW, {}) as CalendarOverview | undefined;
        if (current) store.setQuery(OVERVIEW, {}, withCalendarVisible(current, calendarId, visible) as unknown as JsonValue);
      }),
    [mutation],
  );
}

function DisconnectDialog({
  connection,
  busy,
  onConfirm,
  onClose,
}: {
  connection: GoogleConnection;
  busy: boolean;
  onConfirm: () => Promise<void>;
  onClose: () => void;
}) {
  return (
    <ModalDialog onClose={onClose} boxClassName="record-dialog google-disconnect" testId="google-disconnect">
      <DisconnectContent connection={connection} busy={busy} onConfirm={onConfirm} />
    </ModalDialog>
  );
}

function DisconnectContent({ connection, busy, onConfirm }: { connection: GoogleConnection; busy: boolean; onConfirm: () => Promise<void> }) {
  const close = useCloseDialog();
  return (
    <>
      <DialogHeader title="Googleカレンダーの接続を解除しますか？" />
      <DialogBody>
        <p className="google-disconnect__text">
          {connection.googleEmail}
          の予定はMoraduneから非表示になります。Google側の予定は変更されません。
        </p>
      </DialogBody>
      <DialogFooter>
        <button type="button" className="settings-button" onClick={close}>
          キャンセル
        </button>
        <button
          type="button"
          className="settings-button settings-button--danger"
          disabled={busy}
          // Closes once the call has ended either way; a failure shows in the page's banner.
          onClick={() => void onConfirm().finally(close)}
        >
          接続を解除
        </button>
      </DialogFooter>
    </>
  );
}
