// The quick-entry shortcut section: the current shortcut, the recorder and the Accessibility notice.

import { useEffect, useState, useSyncExternalStore } from "react";
import { isInShell } from "../shell/bridge";
import { native } from "../shell/native";
import { ErrorLine, SettingsSection } from "./SettingsSection";
import { WarningIcon } from "./icons";
import { nativeRecordingUsable, ShortcutRecorder } from "./shortcutRecorder";
import { shortcutSymbols } from "./shortcutText";

export function ShortcutSection() {
  const [recorder] = useState(() => new ShortcutRecorder(native()));
  const state = useSyncExternalStore(
    (onChange) => recorder.subscribe(onChange),
    () => recorder.state(),
  );
  const inShell = isInShell();

  useEffect(() => {
    void recorder.open();
    const onFocus = () => void recorder.refreshTrust();
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      void recorder.close();
    };
  }, [recorder]);

  // In document mode every key press belongs to the recorder before anything else sees it.
  useEffect(() => {
    if (state.recording !== "document") return;
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      recorder.documentKey(event);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [recorder, state.recording]);

  return (
    <SettingsSection
      title="即入力ショートカット"
      description="どこからでもクイック入力窓を開くキーです。他のアプリで文章を選んだまま押すと、その文章が入った状態で開きます。"
    >
      <p className="settings-shortcut__current">
        現在: <kbd data-testid="current-shortcut">{shortcutSymbols(state.current)}</kbd>
      </p>
      <div className="settings-row">
        <button
          type="button"
          className="settings-button"
          disabled={!inShell || state.recording !== null}
          onClick={() => void recorder.start()}
        >
          {state.recording ? "キーを押す…（Escで中止）" : "変更"}
        </button>
        <button type="button" className="settings-button" disabled={!inShell} onClick={() => void recorder.resetToDefault()}>
          既定に戻す
        </button>
      </div>
      {inShell ? null : (
        <p className="settings-warning" role="note">
          ショートカットは、デスクトップアプリとして起動しているときだけ変更できます。
        </p>
      )}
      <ErrorLine message={state.error} />
      {inShell && state.captureAvailable && !state.trusted ? (
        <div className="settings-notice" role="note">
          <WarningIcon />
          <div>
            <p>⌃SpaceなどmacOSが予約するキーと、選択した文章の取り込みには 「アクセシビリティ」権限が必要です。</p>
            <p>許可しない場合も、⌥Spaceなど予約されていないキーで窓を開くことはできます （選択した文章は入りません）。</p>
            <button type="button" className="settings-button" onClick={() => void recorder.requestAccessibility()}>
              権限を許可
            </button>
          </div>
        </div>
      ) : null}
      <p className="settings-hint">修飾キー（⌘ / ⌃ / ⌥ / ⇧）＋ キー の組み合わせ。例: ⌥Space, ⌘⇧K</p>
      {nativeRecordingUsable(state) ? <p className="settings-hint">⌃SpaceなどOS予約キーも登録できます。</p> : null}
    </SettingsSection>
  );
}
