// In a Wayland session the program hears its shortcut only while one of its own windows has the
// keyboard: the desktop binds the quick-entry command instead. This notice says where, and on
// GNOME writes the binding itself once the user has confirmed.

import type { WaylandBinding } from "../shell/native";
import { shortcutLabel } from "../shell/quickShortcut";
import { WarningIcon } from "./icons";
import type { ShortcutRecorder, ShortcutSectionState } from "./shortcutRecorder";

/** Where the desktop's keyboard settings keep their own commands. */
export function bindingSteps(desktop: WaylandBinding["desktop"]): string {
  switch (desktop) {
    case "gnome":
      return "GNOME の「設定」→「キーボード」→「キーボードショートカットの表示とカスタマイズ」→「カスタムショートカット」で「＋」を押し、次のコマンドにキーを割り当ててください。";
    case "kde":
      return "KDE Plasma の「システム設定」→「キーボード」→「ショートカット」→「新規追加」→「コマンドまたはスクリプト」で、次のコマンドにキーを割り当ててください。";
    default:
      return "デスクトップのキーボード設定（またはコンポジターの設定ファイル）で、次のコマンドにキーを割り当ててください。";
  }
}

export function WaylandBindingNotice({ state, recorder }: { state: ShortcutSectionState; recorder: ShortcutRecorder }) {
  const binding = state.wayland;
  if (!binding) return null;
  const current = shortcutLabel(state.current);
  const portal = binding.portal;
  if (portal?.bound) {
    return (
      <div className="settings-notice settings-notice--ok" role="note" data-testid="portal-shortcut">
        <div>
          <p>
            デスクトップのグローバルショートカットに登録済みです。キー:{" "}
            <kbd data-testid="portal-trigger">{portal.trigger || "（未割り当て）"}</kbd>
          </p>
          <p>キーの確認や変更はデスクトップの画面で行います。</p>
          <button type="button" className="settings-button" onClick={() => void recorder.configurePortal()}>
            デスクトップでキーを設定…
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="settings-notice" role="note" data-testid="wayland-binding">
      <WarningIcon />
      <div>
        <p>Wayland のセッションでは、ほかのアプリを使っている間は {current} が Moradune に届きません。</p>
        {portal?.problem ? <p className="settings-hint">{portal.problem}</p> : null}
        <p>{bindingSteps(binding.desktop)}</p>
        <p>
          <code className="settings-command" data-testid="quick-entry-command">
            {binding.command}
          </code>
        </p>
        <p>一度押すとクイック入力窓が開き、もう一度押すと閉じます。</p>
        {binding.canWrite && !state.confirmingBinding ? (
          <button type="button" className="settings-button" onClick={() => recorder.askToWriteBinding()}>
            GNOME に {current} を登録…
          </button>
        ) : null}
        {state.confirmingBinding ? (
          <div className="settings-confirm" role="alertdialog" aria-label="GNOME のショートカットに登録">
            <p>
              GNOME のカスタムショートカットに「Moradune クイック入力」を {current} で追加します（同じ名前の登録は置き換えます）。よろしいですか？
            </p>
            <div className="settings-row">
              <button type="button" className="settings-button" onClick={() => void recorder.confirmBinding()}>
                登録する
              </button>
              <button type="button" className="settings-button" onClick={() => recorder.dropBinding()}>
                やめる
              </button>
            </div>
          </div>
        ) : null}
        {state.bindingWritten ? (
          <p data-testid="binding-written">GNOME に {shortcutLabel(state.bindingWritten)} を登録しました。</p>
        ) : null}
      </div>
    </div>
  );
}
