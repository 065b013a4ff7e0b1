// The quick-entry shortcut section: the current shortcut, the recorder and the notice shown when
// key capture is not usable.

import { useEffect, useState, useSyncExternalStore } from "react";
import { isInShell } from "../shell/bridge";
import { native } from "../shell/native";
import { ErrorLine, SettingsSection } from "./SettingsSection";
import { WarningIcon } from "./icons";
import { reservedBy, reservedExamples, reservedLabel } from "./reservedHints";
import { ShortcutRecorder } from "./shortcutRecorder";
import { publishQuickShortcut, shortcutLabel } from "../shell/quickShortcut";
import { WaylandBindingNotice } from "./WaylandBindingNotice";

export function ShortcutSection() {
  const [recorder] = useState(() => new ShortcutRecorder(native(), publishQuickShortcut));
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
        現在: <kbd data-testid="current-shortcut">{shortcutLabel(state.current)}</kbd>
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
      {inShell && state.taken ? (
        <div className="settings-notice" role="alert" data-testid="shortcut-taken">
          <WarningIcon />
          <div>
            <p>{state.taken}。このキーではクイック入力窓を開けません。</p>
            <p>ほかのアプリが使っていないキーを押して登録してください。</p>
            <button
              type="button"
              className="settings-button"
              disabled={state.recording !== null}
              onClick={() => void recorder.start()}
            >
              別のキーを登録
            </button>
          </div>
        </div>
      ) : null}
      {inShell && state.wayland ? <WaylandBindingNotice state={state} recorder={recorder} /> : null}
      {inShell && state.captureAvailable && !state.trusted ? (
        <div className="settings-notice" role="note">
          <WarningIcon />
          <div>
            <p>選択した文章の取り込みと押したキーの記録には、X サーバーのキー入力の監視（RECORD 拡張）が必要です。</p>
            <p>
              使えない場合も、{shortcutLabel(state.current)}など他のアプリが使っていないキーで窓を開くことはできます
              （選択した文章は入りません）。
            </p>
            <button type="button" className="settings-button" onClick={() => void recorder.requestAccessibility()}>
              もう一度確認
            </button>
          </div>
        </div>
      ) : null}
      <p className="settings-hint">修飾キー（Ctrl / Alt / Shift / Super）＋ キー の組み合わせ。例: Ctrl+Alt+K, Shift+Super+K</p>
      <p className="settings-hint">
        デスクトップや入力メソッドがすでに使っているキーは登録できません。
        {state.reserved.length > 0
          ? `例: ${reservedExamples(state.reserved, 3).map(reservedLabel).join("、")}`
          : null}
      </p>
      {state.reserved.length > 0 ? (
        <details className="settings-hint" data-testid="reserved-shortcuts">
          <summary>
            {reservedBy(state.reserved).join("・")}が使っているキー（{reservedExamples(state.reserved, Infinity).length} 件）
          </summary>
          <ul>
            {reservedExamples(state.reserved, Infinity).map((row) => (
              <li key={row.combination}>{reservedLabel(row)}</li>
            ))}
          </ul>
        </details>
      ) : null}
    </SettingsSection>
  );
}
