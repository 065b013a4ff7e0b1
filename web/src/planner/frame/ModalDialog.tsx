// The frame of every dialog: a modal box over a backdrop that closes it, closing once with its
// animation before the owner hears of it.

import { createContext, useCallback, useContext, useEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { useDialogStack } from "./dialogStack";
import "./modal-dialog.css";

export const DIALOG_CLOSE_DELAY_MS = 300;

/** Calls `onClose` once, `delayMs` after the first request; later requests do nothing. */
export function closeOnce(onClose: () => void, delayMs: number, schedule = setTimeout): () => void {
  let requested = false;
  return () => {
    if (requested) return;
    requested = true;
    schedule(onClose, delayMs);
  };
}

const CloseContext = createContext<() => void>(() => {});

/** Closes the dialog around the caller the way Escape does, with its animation. */
export function useCloseDialog(): () => void {
  return useContext(CloseContext);
}

export function ModalDialog({
  onClose,
  boxClassName,
  boxStyle,
  testId,
  backdrop = true,
  dismissible = true,
  children,
}: {
  onClose: () => void;
  boxClassName?: string;
  boxStyle?: CSSProperties;
  testId?: string;
  backdrop?: boolean;
  /** While false, Escape and the backdrop leave the dialog open (its own buttons still close it). */
  dismissible?: boolean;
  children?: ReactNode;
}) {
  const dialog = useRef<HTMLDialogElement>(null);
  const stack = useDialogStack();
  const [closing, setClosing] = useState(false);
  // Focus goes back where it was when the dialog opened; read before its fields take it (autoFocus).
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const requestClose = useRef<(() => void) | null>(null);
  requestClose.current ??= closeOnce(() => onCloseRef.current(), DIALOG_CLOSE_DELAY_MS);
  const close = useCallback(() => {
    setClosing(true);
    requestClose.current?.();
  }, []);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    if (!element.open) element.showModal();
    element.querySelector<HTMLElement>("[autofocus], [data-autofocus]")?.focus();
    const unregister = stack.push(element);
    return () => {
      unregister();
      if (element.open) element.close();
      if (opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, [stack, opener]);

  return (
    <dialog
      ref={dialog}
      className={`modal-dialog${closing ? " is-closing" : ""}`}
      onCancel={(event) => {
        event.preventDefault();
        if (dismissible) close();
      }}
      onKeyDown={(event) => {
        if (event.key === "Tab" && dialog.current) keepFocusInside(dialog.current, event);
      }}
    >
      {backdrop ? (
        // Escape closes it from the keyboard, so the backdrop is no Tab stop.
        <button type="button" className="modal-dialog__backdrop" aria-label="閉じる" tabIndex={-1} disabled={!dismissible} onClick={close} />
      ) : null}
      <div className={`modal-dialog__box ${boxClassName ?? ""}`} style={boxStyle} data-testid={testId}>
        <CloseContext.Provider value={close}>{children}</CloseContext.Provider>
      </div>
    </dialog>
  );
}

const FOCUSABLE = ":is(button, input, select, textarea):not(:disabled):not([tabindex='-1']), a[href], [tabindex]:not([tabindex='-1'])";

/** Tab past the last control comes back to the first, Shift+Tab before the first goes to the last. */
function keepFocusInside(dialog: HTMLDialogElement, event: KeyboardEvent): void {
  const stops = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => element.getClientRects().length > 0);
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!first || !last) return;
  const active = document.activeElement;
  if (event.shiftKey && (active === first || !dialog.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !dialog.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}

export function DialogHeader({ title, subtitle, icon }: { title: ReactNode; subtitle?: ReactNode; icon?: ReactNode }) {
  return (
    <header className="modal-dialog__header">
      {icon ? <span className="modal-dialog__icon">{icon}</span> : null}
      <div className="modal-dialog__titles">
        <h2 className="modal-dialog__title">{title}</h2>
        {subtitle ? <p className="modal-dialog__subtitle">{subtitle}</p> : null}
      </div>
      <DialogCloseButton />
    </header>
  );
}

/** The X that closes the dialog around it, labelled "閉じる". */
export function DialogCloseButton({ className }: { className?: string }) {
  const close = useCloseDialog();
  return (
    <button type="button" className={`modal-dialog__close ${className ?? ""}`} aria-label="閉じる" title="閉じる" onClick={close}>
      <svg viewBox="0 0 16 16" aria-hidden="true">
        <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
      </svg>
    </button>
  );
}

export function DialogBody({ children }: { children?: ReactNode }) {
  return <div className="modal-dialog__body">{children}</div>;
}

export function DialogFooter({ children }: { children?: ReactNode }) {
  return <footer className="modal-dialog__footer">{children}</footer>;
}
