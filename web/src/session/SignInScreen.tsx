// The window of a signed-out user: the program's pitch on the left, the sign-in card on the right.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { skip, useMutation, useQuery } from "../backend/react";
import { shellBridge } from "../shell/bridge";
import { appConfig } from "../shell/config";
import { markFirstDrawn } from "../shell/drawnMark";
import { openExternal } from "../shell/openExternal";
import { windowButtonPadding } from "../shell/TitleStrip";
import { ProgramMark } from "./ProgramMark";
import { failureText, type SessionState } from "./sessionState";
import { useSession } from "./SessionProvider";
import { connectAddress, makeChallenge, type SignInProvider } from "./signInFlow";
import { Phrases } from "../text/Phrases";
import { Spinner } from "./Spinner";
import "./sign-in.css";

const PROGRAM_NAME = "Moradune";
export const OTT_REFUSED = "ログイン情報を受け取れませんでした。";

/** The frame of the screen; `card` is what the "ログイン" card holds. */
export function SignInLayout({ state, card }: { state: SessionState; card: ReactNode }) {
  const ready = state.status !== "loading" && card !== null;
  useEffect(() => {
    if (ready) markFirstDrawn("sign-in");
  }, [ready]);
  return (
    <div className="sign-in">
      <div className="sign-in__drag" data-drag-region="" style={windowButtonPadding(appConfig().windowButtons)} />
      <main className="sign-in__columns">
        <section className="sign-in__pitch">
          <div className="sign-in__brand">
            <ProgramMark size={72} glow />
            <span className="sign-in__name">{PROGRAM_NAME}</span>
          </div>
          <h1 className="sign-in__headline">
            <span>
              <Phrases text="いつやるかまで" />
            </span>
            <span>
              <Phrases text="決めるタスク管理" />
            </span>
          </h1>
          <p className="sign-in__lead">
            <Phrases text="人は「いつやるか」まで決めないと、動けません。" />
            <br />
            <Phrases text={`${PROGRAM_NAME}は、決めるところまでを毎日の習慣にします。`} />
          </p>
        </section>
        <section className="sign-in__side">
          <div className="sign-in__card" data-testid="sign-in-card">
            <h2 className="sign-in__card-title">ログイン</h2>
            {state.status === "loading" ? (
              <div className="sign-in__loading" role="status" aria-label="読み込み中">
                <Spinner size={22} />
              </div>
            ) : (
              card
            )}
          </div>
          {state.status === "error" && state.error ? (
            <p className="sign-in__init-error" role="alert">
              認証初期化エラー: {state.error}
            </p>
          ) : null}
        </section>
      </main>
    </div>
  );
}

export function SignInScreen() {
  const { state } = useSession();
  return <SignInLayout state={state} card={<SignInButtons />} />;
}

interface FlowState {
  challenge: string | null;
  provider: SignInProvider | null;
  error: string | null;
  /** The connect page being waited for. */
  address?: string;
}

const IDLE: FlowState = { challenge: null, provider: null, error: null };

function SignInButtons() {
  const { authClient, authUrl } = useSession();
  const providers = useQuery<{ google?: boolean; apple?: boolean } | null>("authProviders.list");
  const consume = useMutation<{ challenge: string }, null>("desktopAuth.consume");
  const [flow, setFlow] = useState<FlowState>(IDLE);
  // Presses come faster than React redraws: the ref decides, the state draws.
  const starting = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const start = useCallback(
    (provider: SignInProvider) => {
      if (starting.current) return;
      starting.current = true;
      const challenge = makeChallenge();
      const address = connectAddress(authUrl, challenge, provider);
      setFlow({ challenge: null, provider, error: null });
      openExternal(address).then(
        () => {
          if (mounted.current && starting.current) setFlow({ challenge, provider, error: null, address });
        },
        (error: unknown) => {
          starting.current = false;
          if (mounted.current) setFlow({ challenge: null, provider: null, error: failureText(error) });
        },
      );
    },
    [authUrl],
  );

  const startOver = useCallback(() => {
    starting.current = false;
    setFlow(IDLE);
  }, []);

  const ott = useQuery<string | null>("desktopAuth.getOtt", flow.challenge ? { challenge: flow.challenge } : skip);
  // The connect page asks for this code, so that a link sent by someone else cannot sign in here.
  const code = useQuery<string>("desktopAuth.code", flow.challenge ? { challenge: flow.challenge } : skip);
  const handled = useRef<string | null>(null);
  useEffect(() => {
    const challenge = flow.challenge;
    if (!challenge || typeof ott !== "string" || ott === "" || handled.current === ott) return;
    handled.current = ott;
    void authClient.verifyOneTimeToken(ott).then((result) => {
      if (result.ok) {
        consume({ challenge }).catch(() => {});
        // The user finished in the browser: the planner comes forward to meet them.
        shellBridge()?.op("window.setFocus").catch(() => {});
        return;
      }
      starting.current = false;
      if (mounted.current) setFlow({ challenge: null, provider: null, error: result.message ?? OTT_REFUSED });
    });
  }, [ott, flow.challenge, authClient, consume]);

  if (flow.challenge) {
    return (
      <div className="sign-in__waiting" role="status">
        <Spinner size={22} />
        <p>
          ブラウザでログインを済ませてください。
          <br />
          終わると自動でこの画面が切り替わります。
        </p>
        {/* A browser may refuse the new tab (no user gesture, a popup blocker) without saying so: the
            page then offers the connect page for a click of the user's own. */}
        {flow.address && !shellBridge() ? (
          <p className="sign-in__fallback">
            新しいタブが開かない場合は
            <a href={flow.address} target="_blank" rel="noopener noreferrer" data-testid="connect-link">
              ログインページを開く
            </a>
          </p>
        ) : null}
        <div className="sign-in__code">
          <span className="sign-in__code-label">確認コード</span>
          <span className="sign-in__code-value" data-testid="sign-in-code" aria-live="polite">
            {typeof code === "string" ? code : "…"}
          </span>
          <span className="sign-in__code-hint">ブラウザで聞かれたら、このコードを入力してください。</span>
        </div>
        <button type="button" className="sign-in__button sign-in__button--quiet" onClick={startOver}>
          やり直す
        </button>
      </div>
    );
  }

  const busy = flow.provider !== null;
  // What the backend offers: the outside providers it has set up, then e-mail, which it always has.
  const offered: SignInProvider[] = [];
  if (providers?.google === true) offered.push("google");
  if (providers?.apple === true) offered.push("apple");
  offered.push("email");
  return (
    <div className="sign-in__buttons">
      {offered.map((provider, index) => {
        const { label, Glyph } = PROVIDER_LOOKS[provider];
        return (
          <button
            key={provider}
            type="button"
            className={`sign-in__button${index === 0 ? " sign-in__button--primary" : ""}`}
            disabled={busy}
            onClick={() => start(provider)}
          >
            {flow.provider === provider ? <Spinner /> : <Glyph />}
            {label}
          </button>
        );
      })}
      <p className="sign-in__note">はじめての方もログインできます</p>
      {flow.error ? (
        <p className="sign-in__error" role="alert">
          {flow.error}
        </p>
      ) : null}
    </div>
  );
}

const PROVIDER_LOOKS: Record<SignInProvider, { label: string; Glyph: () => ReactNode }> = {
  google: { label: "Googleで続ける", Glyph: GoogleGlyph },
  apple: { label: "Appleで続ける", Glyph: AppleGlyph },
  email: { label: "メールアドレスで続ける", Glyph: MailGlyph },
};

function MailGlyph() {
  return (
    <svg className="sign-in__glyph" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round">
      <rect x="3" y="5" width="18" height="14" rx="2.5" />
      <path d="m4 7 8 6 8-6" strokeLinecap="round" />
    </svg>
  );
}

function GoogleGlyph() {
  return (
    <svg className="sign-in__glyph" viewBox="0 0 24 24" aria-hidden="true">
      <path fill="currentColor" d="M21.6 12.23c0-.7-.06-1.37-.18-2.02H12v3.82h5.39a4.6 4.6 0 0 1-2 3.02v2.5h3.23c1.9-1.74 2.98-4.3 2.98-7.32Z" />
      <path fill="currentColor" opacity=".85" d="M12 22c2.7 0 4.96-.9 6.62-2.44l-3.23-2.5c-.9.6-2.04.95-3.39.95-2.6 0-4.81-1.76-5.6-4.12H3.06v2.58A10 10 0 0 0 12 22Z" />
      <path fill="currentColor" opacity=".7" d="M6.4 13.89a6 6 0 0 1 0-3.78V7.53H3.06a10 10 0 0 0 0 8.94l3.34-2.58Z" />
      <path fill="currentColor" opacity=".85" d="M12 5.98c1.47 0 2.79.5 3.83 1.5l2.87-2.87A9.6 9.6 0 0 0 12 2a10 10 0 0 0-8.94 5.53L6.4 10.1C7.19 7.74 9.4 5.98 12 5.98Z" />
    </svg>
  );
}

function AppleGlyph() {
  return (
    <svg className="sign-in__glyph" viewBox="0 0 24 24" aria-hidden="true">
      <path
        fill="currentColor"
        d="M16.37 12.56c-.02-2.3 1.88-3.4 1.96-3.46a4.23 4.23 0 0 0-3.33-1.8c-1.42-.14-2.77.83-3.49.83-.72 0-1.83-.81-3-.79a4.46 4.46 0 0 0-3.77 2.28c-1.6 2.79-.41 6.92 1.16 9.18.76 1.1 1.67 2.35 2.87 2.3 1.15-.04 1.58-.74 2.97-.74 1.39 0 1.78.74 2.99.72 1.24-.02 2.02-1.12 2.78-2.23.87-1.28 1.23-2.52 1.25-2.58-.03-.01-2.39-.92-2.41-3.7ZM14.1 5.8c.63-.77 1.06-1.83.94-2.9-.91.04-2.02.61-2.67 1.37-.59.68-1.1 1.77-.96 2.82 1.02.08 2.06-.52 2.69-1.3Z"
      />
    </svg>
  );
}
