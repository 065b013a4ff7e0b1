// Published calendars on the planner: subscribed by address (https:// or webcal://), each shown with
// its visibility, look and the state of its last fetch. Their events reach the planner through the
// same event list as Google's.

import { useMemo, useState } from "react";
import { useAction, useMutation, useQuery } from "../../backend/react";
import type { JsonValue } from "../../backend/protocol";
import { EmojiImage } from "../../emoji/EmojiImage";
import { PlusIcon } from "../../planner/frame/icons";
import { DialogBody, DialogFooter, DialogHeader, ModalDialog, useCloseDialog } from "../../planner/frame/ModalDialog";
import { isComposing } from "../../quick/form/keyboard";
import { failureText } from "../../session/sessionState";
import { CalendarAppearanceDialog } from "../google/CalendarAppearanceDialog";
import type { AppearanceArgs } from "../google/calendarRules";
import { shownColour, shownEmoji, shownName } from "../google/calendarRules";
import { PencilIcon, UnlinkIcon } from "../google/icons";
import { ErrorLine, SettingsSection } from "../SettingsSection";
import { canAddSubscription, withSubscriptionVisible, type CalendarSubscription, type SubscriptionList } from "./subscriptionRules";

export const SUBSCRIPTIONS = "calendarSubscriptions.list";

export function useSubscriptionList(): SubscriptionList | undefined {
  return useQuery<SubscriptionList>(SUBSCRIPTIONS);
}

export function AddSubscriptionButton({ onClick }: { onClick: () => void }) {
  const list = useSubscriptionList();
  return (
    <button type="button" className="settings-button" disabled={!canAddSubscription(list)} onClick={onClick}>
      <PlusIcon /> カレンダーを購読
    </button>
  );
}

export function SubscriptionsSection({ adding, onCloseAdding }: { adding: boolean; onCloseAdding: () => void }) {
  const list = useSubscriptionList();
  const [editing, setEditing] = useState<CalendarSubscription | null>(null);
  const [error, setError] = useState<string | null>(null);
  const remove = useMutation<{ subscriptionId: string }>("calendarSubscriptions.remove");
  const updateLook = useMutation<Omit<AppearanceArgs, "calendarId"> & { subscriptionId: string }>("calendarSubscriptions.updateAppearance");
  const setVisible = useSetSubscriptionVisible();
  const run = (call: () => Promise<unknown>) => {
    setError(null);
    call().catch((reason: unknown) => setError(failureText(reason)));
  };
  const subscriptions = list?.subscriptions ?? [];
  return (
    <>
      {subscriptions.length > 0 || error ? (
        <SettingsSection title="購読しているカレンダー">
          <ErrorLine message={error} />
          <ul className="google-connections" data-testid="calendar-subscriptions">
            {subscriptions.map((subscription) => {
              const name = shownName(subscription);
              return (
                <li key={subscription._id} className="google-connection" data-testid="calendar-subscription">
                  <div className="google-calendar">
                    <label className="google-calendar__label">
                      <input
                        type="checkbox"
                        checked={subscription.visible}
                        aria-label={`${name}を表示`}
                        onChange={(event) => {
                          const visible = event.target.checked;
                          run(() => setVisible({ subscriptionId: subscription._id, visible }));
                        }}
                      />
                      <EmojiImage name={shownEmoji(subscription)} svg={subscription.emojiSvg} size={16} />
                      <span className="google-calendar__dot" style={{ backgroundColor: shownColour(subscription) }} />
                      <span className="google-calendar__name">{name}</span>
                    </label>
                    <button type="button" className="settings-button settings-button--icon" title="表示名・アイコン・色を編集" aria-label="表示名・アイコン・色を編集" onClick={() => setEditing(subscription)}>
                      <PencilIcon />
                    </button>
                    <button
                      type="button"
                      className="settings-button settings-button--icon"
                      title="購読をやめる"
                      aria-label="購読をやめる"
                      onClick={() => run(() => remove({ subscriptionId: subscription._id }))}
                    >
                      <UnlinkIcon />
                    </button>
                  </div>
                  <span className="calendar-subscription__url">{subscription.url}</span>
                  {subscription.status === "error" ? (
                    <span className="calendar-subscription__error" role="status">
                      読み込めませんでした（最後に読めた予定を表示しています）
                    </span>
                  ) : null}
                </li>
              );
            })}
          </ul>
        </SettingsSection>
      ) : null}
      {editing ? (
        <CalendarAppearanceDialog
          calendar={editing}
          kind="published"
          onClose={() => setEditing(null)}
          save={({ calendarId, ...look }) => updateLook({ subscriptionId: calendarId, ...look })}
        />
      ) : null}
      {adding ? <AddSubscriptionDialog onClose={onCloseAdding} /> : null}
    </>
  );
}

/** The check box follows the click at once; a failure puts the backend's answer back. */
function useSetSubscriptionVisible() {
  const mutation = useMutation<{ subscriptionId: string; visible: boolean }>("calendarSubscriptions.setVisible");
  return useMemo(
    () =>
      mutation.withOptimisticUpdate((store, { subscriptionId, visible }) => {
        const current = store.getQuery(SUBSCRIPTIONS, {}) as SubscriptionList | undefined;
        if (current) store.setQuery(SUBSCRIPTIONS, {}, withSubscriptionVisible(current, subscriptionId, visible) as unknown as JsonValue);
      }),
    [mutation],
  );
}

function AddSubscriptionDialog({ onClose }: { onClose: () => void }) {
  return (
    <ModalDialog onClose={onClose} boxClassName="record-dialog" testId="calendar-subscribe">
      <AddSubscriptionContent />
    </ModalDialog>
  );
}

function AddSubscriptionContent() {
  const close = useCloseDialog();
  const add = useAction<{ url: string }, { _id: string }>("calendarSubscriptionActions.add");
  const [url, setUrl] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const subscribe = async () => {
    if (saving || url.trim() === "") return;
    setSaving(true);
    setError(null);
    try {
      await add({ url: url.trim() });
    } catch (reason) {
      setError(failureText(reason));
      setSaving(false);
      return;
    }
    close();
  };
  return (
    <>
      <DialogHeader title="カレンダーを購読" subtitle="Outlook・iCloud・Nextcloudなどが公開しているカレンダーのアドレス（.ics）" />
      <DialogBody>
        <label className="record-dialog__field">
          <span className="record-dialog__label">カレンダーのアドレス</span>
          <input
            className="record-dialog__name"
            data-autofocus=""
            placeholder="https://… または webcal://…"
            value={url}
            onChange={(event) => setUrl(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !isComposing(event)) {
                event.preventDefault();
                void subscribe();
              }
            }}
          />
          <span className="settings-hint">予定は15分ごとに読み直します。購読しても接続数には数えません。</span>
        </label>
        <ErrorLine message={error} />
      </DialogBody>
      <DialogFooter>
        <button type="button" className="settings-button" onClick={close}>
          キャンセル
        </button>
        <button type="button" className="settings-button settings-button--primary" disabled={saving || url.trim() === ""} onClick={() => void subscribe()}>
          {saving ? "購読中…" : "購読する"}
        </button>
      </DialogFooter>
    </>
  );
}
