// The plan as a feed any calendar program subscribes to: turned on here, its address shown once with
// a copy button and a QR code for the phone, replaced or turned off at any time.

import { useEffect, useMemo, useState } from "react";
import QRCode from "qrcode";
import { useAction, useMutation, useQuery } from "../../backend/react";
import { failureText } from "../../session/sessionState";
import { appConfig } from "../../shell/config";
import { ErrorLine, SettingsSection } from "../SettingsSection";
import { feedAddress, feedView, type CalendarFeedState } from "./feedRules";
import "./calendars.css";

const FEED = "calendarFeed.get";

/** The check box follows the click at once; a failure puts the backend's answer back. */
function useSetIncludeNotes() {
  const mutation = useMutation<{ includeNotes: boolean }>("calendarFeed.setIncludeNotes");
  return useMemo(
    () =>
      mutation.withOptimisticUpdate((store, { includeNotes }) => {
        const current = store.getQuery(FEED, {}) as CalendarFeedState | undefined;
        if (current) store.setQuery(FEED, {}, { ...current, includeNotes });
      }),
    [mutation],
  );
}

export function CalendarFeedSection() {
  const state = useQuery<CalendarFeedState>(FEED);
  const createAddress = useAction<{ includeNotes?: boolean }, { path: string }>("calendarFeedActions.createAddress");
  const setIncludeNotes = useSetIncludeNotes();
  const disable = useMutation("calendarFeed.disable");
  const [address, setAddress] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const view = feedView(state, address);

  const run = async (call: () => Promise<unknown>) => {
    setError(null);
    setRunning(true);
    try {
      await call();
    } catch (reason) {
      setError(failureText(reason));
    } finally {
      setRunning(false);
    }
  };
  const makeAddress = () =>
    run(async () => {
      const backend = appConfig().backend;
      if (!backend) throw new Error("バックエンドのアドレスがありません");
      const { path } = await createAddress({});
      setAddress(feedAddress(path, backend.httpBase));
    });

  return (
    <SettingsSection
      title="Moraduneの予定をほかのカレンダーに表示"
      description="予定のあるタスクと時間ブロックを、Googleカレンダー・Appleカレンダー・Outlook・スマートフォンのカレンダーから購読できるアドレス（iCalendar形式）にします。"
    >
      <ErrorLine message={error} />
      {view.kind === "loading" ? <p className="settings-hint">読み込み中…</p> : null}
      {view.kind === "unreachable" ? (
        <p className="calendar-feed__note" data-testid="calendar-feed-unreachable">
          このMoraduneはこのコンピューターの中のバックエンド（127.0.0.1）を使っているため、ほかのカレンダーからは届きません。購読するには、インターネットから届くMoraduneサーバーに接続してください。
        </p>
      ) : null}
      {view.kind === "off" ? (
        <button type="button" className="settings-button" disabled={running} onClick={() => void makeAddress()}>
          購読用アドレスを作る
        </button>
      ) : null}
      {view.kind === "on" ? (
        <div className="calendar-feed" data-testid="calendar-feed">
          {view.address ? (
            <FreshAddress address={view.address} />
          ) : (
            <p className="settings-hint">アドレスは作ったときに一度だけ表示されます。わからなくなったときは「新しいアドレスにする」を押してください。</p>
          )}
          <label className="calendar-feed__option">
            <input
              type="checkbox"
              checked={view.includeNotes}
              disabled={running}
              onChange={(event) => {
                const includeNotes = event.target.checked;
                void run(() => setIncludeNotes({ includeNotes }));
              }}
            />
            メモも含める（オフのときはタイトルだけ）
          </label>
          <div className="calendar-feed__actions">
            <button type="button" className="settings-button" disabled={running} onClick={() => void makeAddress()}>
              新しいアドレスにする
            </button>
            <button
              type="button"
              className="settings-button settings-button--danger"
              disabled={running}
              onClick={() =>
                void run(async () => {
                  await disable({});
                  setAddress(null);
                })
              }
            >
              オフにする
            </button>
          </div>
          <p className="settings-hint">新しいアドレスにするかオフにすると、それまでのアドレスはすぐに使えなくなります。</p>
        </div>
      ) : null}
    </SettingsSection>
  );
}

function FreshAddress({ address }: { address: string }) {
  const [qr, setQr] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    let current = true;
    void QRCode.toString(address, { type: "svg", margin: 1, errorCorrectionLevel: "M" }).then((svg) => {
      if (current) setQr(svg);
    });
    return () => {
      current = false;
    };
  }, [address]);
  return (
    <div className="calendar-feed__address">
      <p className="calendar-feed__note">このアドレスは今だけ表示されます。知っている人は誰でも予定を読めるので、共有しないでください。</p>
      <div className="calendar-feed__copy">
        <input className="calendar-feed__input" readOnly value={address} aria-label="購読用アドレス" onFocus={(event) => event.target.select()} />
        <button
          type="button"
          className="settings-button"
          onClick={() =>
            void navigator.clipboard.writeText(address).then(
              () => setCopied(true),
              () => setCopied(false),
            )
          }
        >
          {copied ? "コピーしました" : "コピー"}
        </button>
      </div>
      {qr ? (
        <img className="calendar-feed__qr" alt="購読用アドレスのQRコード" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(qr)}`} />
      ) : null}
    </div>
  );
}
