// The quick panel's card: the quick-add form with the panel's own rules for opening, focus,
// dismissal, the shake and dragging the window by the card.

import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { useSession } from "../../session/SessionProvider";
import type { ShellBridge } from "../../shell/bridge";
import { isComposing } from "../form/keyboard";
import { QuickAddView } from "../form/QuickAddView";
import { useQuickAddSubmitter } from "../form/useQuickAddSubmitter";
import { useShake } from "../form/useShake";
import type { PanelShell } from "./panelShell";
import { QuickRunningTask } from "./QuickRunningTask";
import { afterQuickPrefill, type PrefillState } from "./prefill";
import { startsDrag } from "./snap";
import { runSnapDrag, type DragEvents } from "./snapDrag";
import "./quick-panel.css";

/** Focus and blur of this window: the shell's events inside it, the page's own outside. */
function onWindowFocus(bridge: ShellBridge | null, onFocus: () => void, onBlur: () => void): () => void {
  if (bridge) {
    const stopFocus = bridge.listen("window-focus", onFocus);
    const stopBlur = bridge.listen("window-blur", onBlur);
    return () => {
      stopFocus();
      stopBlur();
    };
  }
  window.addEventListener("focus", onFocus);
  return () => window.removeEventListener("focus", onFocus);
}

const documentDragEvents: DragEvents = {
  onMove(callback) {
    const listener = (event: globalThis.MouseEvent) => callback({ x: event.screenX, y: event.screenY });
    document.addEventListener("mousemove", listener);
    return () => document.removeEventListener("mousemove", listener);
  },
  onRelease(callback) {
    const listener = () => callback();
    document.addEventListener("mouseup", listener);
    return () => document.removeEventListener("mouseup", listener);
  },
};

export function QuickPanel({ bridge, shell }: { bridge: ShellBridge | null; shell: PanelShell }) {
  const session = useSession();
  const [now, setNow] = useState(() => Date.now());
  const [prefill, setPrefill] = useState<PrefillState>({ captured: false });
  const submitter = useQuickAddSubmitter({ onAdded: () => setPrefill((state) => ({ ...state, captured: false })) });
  const [shaking, shake] = useShake();
  const [grabbing, setGrabbing] = useState(false);

  const dismiss = useCallback(() => {
    shell.dismiss().catch((error) => console.warn("[quick] パネルを閉じられませんでした", error));
  }, [shell]);

  const live = useRef({ session, reset: submitter.reset });
  live.current = { session, reset: submitter.reset };

  useEffect(() => {
    if (!bridge) return;
    return bridge.listen("quick-prefill", (payload) => {
      setNow(Date.now());
      live.current.reset();
      setPrefill((state) => afterQuickPrefill(state, payload));
    });
  }, [bridge]);

  useEffect(
    () =>
      onWindowFocus(
        bridge,
        () => {
          setNow(Date.now());
          live.current.reset();
          live.current.session.refreshSession();
          live.current.session.repairIfStuck();
          document.querySelector<HTMLElement>("[data-autofocus]")?.focus();
        },
        dismiss,
      ),
    [bridge, dismiss],
  );

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !isComposing(event)) dismiss();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [dismiss]);

  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (!startsDrag(event.button, event.target instanceof Element ? event.target : null)) return;
    event.preventDefault();
    setGrabbing(true);
    void runSnapDrag(shell, { x: event.screenX, y: event.screenY }, documentDragEvents).then(() => setGrabbing(false));
  };

  return (
    <div className="quick-page">
      <div
        className={`quick-card${shaking ? " quick-shake" : ""}${grabbing ? " is-grabbing" : ""}`}
        data-testid="quick-card"
        data-shape=""
        onMouseDown={onMouseDown}
      >
        <QuickAddView
          now={now}
          prefill={prefill.prefill}
          status={submitter.status}
          error={submitter.error}
          authPending={submitter.authPending}
          onSubmit={submitter.submit}
          onCannotSubmit={shake}
          headerExtra={<QuickRunningTask />}
          queued={submitter.queued}
          onDone={() => {
            submitter.acknowledge();
            setPrefill({ prefill: { text: "" }, captured: false });
            dismiss();
          }}
        />
      </div>
    </div>
  );
}
