import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useTopmostDialog } from "./dialogStack";
import { makeToast, showToast, TOAST_EXIT_MS, type Toast, type ToastInput } from "./toasts";
import "./toasts.css";

export interface ToastService {
  show(toast: ToastInput): string;
  dismiss(id: string): void;
  dismissAll(): void;
}

const ToastContext = createContext<ToastService | null>(null);

export function useToasts(): ToastService {
  const service = useContext(ToastContext);
  if (!service) throw new Error("useToasts needs a ToastProvider above it");
  return service;
}

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(1);
  const generation = useRef(0);

  const dismiss = useCallback((id: string) => {
    setToasts((list) => list.map((toast) => (toast.id === id && !toast.leaving ? { ...toast, leaving: true } : toast)));
  }, []);

  const service = useMemo<ToastService>(
    () => ({
      show(input) {
        const id = input.id ?? `toast:${nextId.current++}`;
        const toast = makeToast(input, id, ++generation.current);
        setToasts((list) => showToast(list, toast));
        return id;
      },
      dismiss,
      dismissAll() {
        setToasts((list) => list.map((toast) => (toast.leaving ? toast : { ...toast, leaving: true })));
      },
    }),
    [dismiss],
  );

  const removeLeft = useCallback((toast: Toast) => {
    setToasts((list) => list.filter((item) => item.id !== toast.id || item.generation !== toast.generation));
  }, []);

  return (
    <ToastContext.Provider value={service}>
      {children}
      <ToastStack toasts={toasts} onDismiss={dismiss} onLeft={removeLeft} />
    </ToastContext.Provider>
  );
}

function ToastStack({
  toasts,
  onDismiss,
  onLeft,
}: {
  toasts: Toast[];
  onDismiss: (id: string) => void;
  onLeft: (toast: Toast) => void;
}) {
  const topmost = useTopmostDialog();
  if (toasts.length === 0) return null;
  const stack = (
    <div className="toast-stack" aria-live="polite">
      {toasts.map((toast) => (
        <ToastView key={toast.id} toast={toast} onDismiss={onDismiss} onLeft={onLeft} />
      ))}
    </div>
  );
  return createPortal(stack, topmost ?? document.body);
}

function ToastView({ toast, onDismiss, onLeft }: { toast: Toast; onDismiss: (id: string) => void; onLeft: (toast: Toast) => void }) {
  useEffect(() => {
    if (toast.leaving || toast.durationMs === null) return;
    const timer = setTimeout(() => onDismiss(toast.id), toast.durationMs);
    return () => clearTimeout(timer);
  }, [toast.id, toast.generation, toast.durationMs, toast.leaving, onDismiss]);

  useEffect(() => {
    if (!toast.leaving) return;
    const timer = setTimeout(() => onLeft(toast), TOAST_EXIT_MS);
    return () => clearTimeout(timer);
  }, [toast, onLeft]);

  return (
    <div
      className={`toast toast--${toast.variant}${toast.leaving ? " is-leaving" : ""}`}
      role={toast.variant === "error" ? "alert" : "status"}
      data-testid="toast"
    >
      {toast.icon ? <span className="toast__icon">{toast.icon}</span> : null}
      <div className="toast__content">
        {toast.title ? <p className="toast__title">{toast.title}</p> : null}
        <div className="toast__message">{toast.message}</div>
      </div>
      {toast.action ? (
        <button type="button" className="toast__action" onClick={toast.action.onClick}>
          {toast.action.label}
        </button>
      ) : null}
      {toast.dismissible ? (
        <button type="button" className="toast__close" aria-label="閉じる" title="閉じる" onClick={() => onDismiss(toast.id)}>
          ×
        </button>
      ) : null}
    </div>
  );
}
