// The quick-add form as both hosts show it: the form under its progress ring, and the lines
// about the sign-in and failures below.

import { useRef, useState, type MutableRefObject, type ReactNode } from "react";
import { useBackendAuth, useQuery, skip } from "../../backend/react";
import type { Category } from "../../domain/records";
import type { QuickAddParse } from "../parse";
import { formFadeStyle, prefersReducedMotion, ProgressOverlay } from "./ProgressOverlay";
import { QuickAddForm } from "./QuickAddForm";
import type { SubmitStatus } from "./useQuickAddSubmitter";

export interface QuickAddViewProps {
  now: number;
  prefill?: { text: string } | undefined;
  status: SubmitStatus;
  error: string | null;
  /** The line's create waits to be sent again: Enter stays off so that it is never made twice. */
  queued?: boolean;
  authPending: boolean;
  onSubmit(parse: QuickAddParse): void;
  onCannotSubmit(): void;
  onDone(): void;
  escapeGuard?: MutableRefObject<() => boolean> | undefined;
  headerExtra?: ReactNode;
}

const NO_CATEGORIES: readonly Category[] = [];

export function QuickAddView({ now, prefill, status, error, queued = false, authPending, onSubmit, onCannotSubmit, onDone, escapeGuard, headerExtra }: QuickAddViewProps) {
  const { isAuthenticated } = useBackendAuth();
  const categories = useQuery<Category[]>("categories.list", isAuthenticated ? {} : skip) ?? NO_CATEGORIES;
  const submittedCategory = useRef<string | undefined>(undefined);
  const color = categories.find((category) => category.name === submittedCategory.current)?.color ?? "var(--color-primary)";
  const busy = status !== "idle";
  const [reduced] = useState(prefersReducedMotion);

  return (
    <div className="quick-view" style={formFadeStyle(reduced)}>
      <div className={`quick-view__form${busy ? " is-busy" : ""}`} aria-hidden={busy}>
        <QuickAddForm
          now={now}
          prefill={prefill}
          categories={categories}
          acceptsEnter={!busy && !queued}
          onSubmit={(parse) => {
            submittedCategory.current = parse.categoryName;
            onSubmit(parse);
          }}
          onCannotSubmit={onCannotSubmit}
          escapeGuard={escapeGuard}
          headerExtra={headerExtra}
        />
      </div>
      <ProgressOverlay status={status} color={color} onDone={onDone} />
      {error !== null ? (
        <p className="quick-view__error" role="alert">
          追加できません: {error}
        </p>
      ) : authPending ? (
        <p className="quick-view__pending">ログインを確認中…</p>
      ) : null}
    </div>
  );
}
