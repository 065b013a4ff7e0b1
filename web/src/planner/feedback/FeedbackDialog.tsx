// The feedback dialog: a kind, the text, whether to add the address, and sending it with the
// program's version and platform.

import { useRef, useState } from "react";
import { useMutation } from "../../backend/react";
import { useSession } from "../../session/SessionProvider";
import { Segmented } from "../../settings/Segmented";
import { ErrorLine } from "../../settings/SettingsSection";
import { DialogBody, DialogFooter, DialogHeader, ModalDialog, useCloseDialog } from "../frame/ModalDialog";
import { useToasts } from "../frame/ToastService";
import { programVersion } from "../../update/appVersion";
import {
  FEEDBACK_KINDS,
  feedbackArgs,
  feedbackBodyError,
  INITIAL_FEEDBACK_KIND,
  remainingCharacters,
  sendFailureText,
  visibleBodyError,
  type FeedbackKind,
} from "./feedbackRules";
import "./feedback.css";

export function FeedbackDialog({ onClose }: { onClose: () => void }) {
  return (
    <ModalDialog onClose={onClose} boxClassName="feedback-dialog" testId="feedback-dialog">
      <DialogHeader title="フィードバック" />
      <FeedbackForm />
    </ModalDialog>
  );
}

function FeedbackForm() {
  const close = useCloseDialog();
  const toasts = useToasts();
  const { email } = useSession().state;
  const send = useMutation("feedback.send");
  const [kind, setKind] = useState<FeedbackKind>(INITIAL_FEEDBACK_KIND);
  const [body, setBody] = useState("");
  const [includeContact, setIncludeContact] = useState(true);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inFlight = useRef(false);

  const bodyError = visibleBodyError(body);
  const canSend = !sending && feedbackBodyError(body) === null;

  const submit = async () => {
    if (inFlight.current || feedbackBodyError(body) !== null) return;
    inFlight.current = true;
    setError(null);
    setSending(true);
    try {
      const appVersion = await programVersion();
      await send(feedbackArgs({ kind, body, includeContact, appVersion, userAgent: navigator.userAgent }));
    } catch (reason) {
      setError(sendFailureText(reason));
      setSending(false);
      inFlight.current = false;
      return;
    }
    close();
    toasts.show({
      variant: "success",
      message: (
        <>
          送信しました。
          <br />
          ご協力感謝します！
        </>
      ),
    });
  };

  return (
    <>
      <DialogBody>
        <p className="feedback__lead">使っていて気づいたこと、ほしい機能を気軽に教えてください。いただいた声はすべて開発者が読んでいます。</p>
        <div className="feedback__field">
          <span className="feedback__label">種類</span>
          <Segmented label="種類" choices={FEEDBACK_KINDS} value={kind} onChoose={setKind} disabled={sending} />
        </div>
        <div className="feedback__field">
          <span className="feedback__label">本文</span>
          <textarea
            className="feedback__body"
            rows={7}
            aria-label="本文"
            placeholder="不具合や要望をお聞かせください"
            value={body}
            disabled={sending}
            data-autofocus
            onChange={(event) => setBody(event.target.value)}
          />
          <p className="feedback__remaining" data-testid="feedback-remaining">
            残り {remainingCharacters(body)} 文字
          </p>
          <ErrorLine message={bodyError} />
        </div>
        <label className="feedback__contact">
          <input type="checkbox" checked={includeContact} disabled={sending} onChange={(event) => setIncludeContact(event.target.checked)} />
          返信用にメールアドレスを添える
        </label>
        <p className="feedback__address">{email || "メールアドレスなし"}</p>
        <p className="feedback__note">対応状況のお知らせや質問への回答に使います</p>
        <ErrorLine message={error} />
      </DialogBody>
      <DialogFooter>
        <button type="button" className="settings-button" onClick={close}>
          キャンセル
        </button>
        <button type="button" className="settings-button settings-button--primary" disabled={!canSend} onClick={() => void submit()}>
          {sending ? "送信中…" : "送信"}
        </button>
      </DialogFooter>
    </>
  );
}
