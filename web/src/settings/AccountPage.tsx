// The "アカウント" page: who is signed in and by which methods, sign-out, and deleting the account.

import { useState, type ReactNode } from "react";
import { useAction, useQuery } from "../backend/react";
import { DialogBody, DialogFooter, ModalDialog, useCloseDialog } from "../planner/frame/ModalDialog";
import { useSession } from "../session/SessionProvider";
import { failureText } from "../session/sessionState";
import { Spinner } from "../session/Spinner";
import { avatarInitial, methodLabel, orderedMethods, signInHint } from "./accountMethods";
import { AppleMark, GoogleMark, MailIcon, PersonIcon } from "./icons";
import { ErrorLine, SettingsSection } from "./SettingsSection";

const METHOD_ICONS: Record<string, () => ReactNode> = { google: GoogleMark, apple: AppleMark, credential: MailIcon };

export function AccountPage() {
  const [confirming, setConfirming] = useState(false);
  return (
    <div className="settings-sections">
      <AccountSection />
      <SettingsSection title="アカウントの削除" description="このアカウントと、ここに入っているものを全部消します。元には戻せません。">
        <div className="settings-row settings-row--spread">
          <span>タスク・カテゴリ・繰り返し・Googleカレンダーの連携が消えます</span>
          <button type="button" className="settings-button settings-button--danger" onClick={() => setConfirming(true)}>
            アカウントを削除
          </button>
        </div>
      </SettingsSection>
      {confirming ? <DeleteAccountDialog onClose={() => setConfirming(false)} /> : null}
    </div>
  );
}

function AccountSection() {
  const session = useSession();
  const { email, imageUrl } = session.state;
  const linked = useQuery<string[]>("authProviders.linked");
  const methods = linked ? orderedMethods(linked) : null;
  const hint = methods ? signInHint(methods, email) : null;
  const [signingOut, setSigningOut] = useState(false);

  const signOut = async () => {
    setSigningOut(true);
    try {
      await session.signOut();
    } catch {
      // Still signed in: the button simply comes back.
    } finally {
      setSigningOut(false);
    }
  };

  return (
    <SettingsSection description="このアカウントでログインした端末どうしで、タスクが共有されます。">
      <div className="account-card">
        <div className="account-card__who">
          <Avatar imageUrl={imageUrl} email={email} />
          <div className="account-card__names">
            <p className="account-card__email" data-testid="account-email">
              {email || "ログイン中"}
            </p>
            <p className="account-card__kind">Moraduneアカウント</p>
          </div>
          <button type="button" className="settings-button" disabled={signingOut} onClick={() => void signOut()}>
            {signingOut ? <Spinner size={14} /> : null}
            サインアウト
          </button>
        </div>
        <hr className="settings-divider" />
        <div className="account-card__methods">
          <span>ログインの方法</span>
          <span className="account-card__badges" data-testid="account-methods">
            {methods === null ? (
              <Spinner size={14} />
            ) : methods.length === 0 ? (
              "—"
            ) : (
              methods.map((id) => <MethodBadge key={id} id={id} />)
            )}
          </span>
        </div>
        {hint ? <p className="settings-hint">{hint}</p> : null}
      </div>
    </SettingsSection>
  );
}

function MethodBadge({ id }: { id: string }) {
  const Icon = METHOD_ICONS[id];
  return (
    <span className="account-badge">
      {Icon ? <Icon /> : null}
      {methodLabel(id)}
    </span>
  );
}

function Avatar({ imageUrl, email }: { imageUrl: string | null; email: string | null }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (imageUrl && failed !== imageUrl) {
    return <img className="account-avatar" src={imageUrl} alt="" referrerPolicy="no-referrer" onError={() => setFailed(imageUrl)} />;
  }
  const initial = avatarInitial(email);
  return (
    <span className="account-avatar account-avatar--fallback" aria-hidden="true">
      {initial ?? <PersonIcon />}
    </span>
  );
}

function DeleteAccountDialog({ onClose }: { onClose: () => void }) {
  const [deleting, setDeleting] = useState(false);
  return (
    <ModalDialog onClose={onClose} boxClassName="account-delete" testId="delete-account-dialog" dismissible={!deleting}>
      <DeleteAccountContent deleting={deleting} setDeleting={setDeleting} />
    </ModalDialog>
  );
}

function DeleteAccountContent({ deleting, setDeleting }: { deleting: boolean; setDeleting: (value: boolean) => void }) {
  const close = useCloseDialog();
  const session = useSession();
  const deleteAccount = useAction("account.deleteAccount");
  const [error, setError] = useState<string | null>(null);

  const confirm = async () => {
    if (deleting) return;
    setError(null);
    setDeleting(true);
    try {
      await deleteAccount({});
    } catch (reason) {
      setError(failureText(reason));
      setDeleting(false);
      return;
    }
    // The account is gone: signing out can only clear what this document still holds.
    session.signOutQuietly();
  };

  return (
    <>
      <DialogBody>
        <h2 className="account-delete__title">アカウントを削除しますか？</h2>
        <p>
          タスク・カテゴリ・繰り返し・Googleカレンダーの連携が、このアカウントごと消えます。
          <strong>元には戻せません。</strong>
          Google側の予定は変更されません。
        </p>
        <ErrorLine message={error} />
      </DialogBody>
      <DialogFooter>
        <button type="button" className="settings-button" disabled={deleting} onClick={close}>
          キャンセル
        </button>
        <button type="button" className="settings-button settings-button--danger" disabled={deleting} onClick={() => void confirm()}>
          {deleting ? "削除しています…" : "削除する"}
        </button>
      </DialogFooter>
    </>
  );
}
