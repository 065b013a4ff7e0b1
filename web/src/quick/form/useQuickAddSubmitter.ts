// The submitter both hosts use: the pipeline over this document's backend client, session and
// task operations, with the state the view draws.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useBackendAuth, useBackendClient } from "../../backend/react";
import { useTaskOperations } from "../../domainReact/taskOperations";
import { useSession } from "../../session/SessionProvider";
import type { QuickAddParse } from "../parse";
import { failureMessage, submitQuickAdd, type SubmitDependencies } from "./submitPipeline";

export type SubmitStatus = "idle" | "adding" | "done";

export const AUTH_PENDING_AFTER_MS = 1200;

export interface QuickAddSubmitter {
  status: SubmitStatus;
  error: string | null;
  /** A create of this line still waits in the client to be sent again: Enter must not make a second. */
  queued: boolean;
  authPending: boolean;
  submit(parse: QuickAddParse): void;
  /** The host showed a finished addition to its end (the ring's check mark). */
  acknowledge(): void;
  reset(): void;
}

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

export function useQuickAddSubmitter({ onAdded }: { onAdded?: () => void } = {}): QuickAddSubmitter {
  const client = useBackendClient();
  const { isAuthenticated } = useBackendAuth();
  const session = useSession();
  const { create } = useTaskOperations();
  const [status, setStatus] = useState<SubmitStatus>("idle");
  const [error, setError] = useState<string | null>(null);
  const [queued, setQueued] = useState(false);
  const [authPending, setAuthPending] = useState(false);
  // A reset never drops an outcome the user has not seen: a submission under way or queued keeps
  // going, and a failure that came while the window was away stays for one more reset.
  const busy = useRef(false);
  const unseenError = useRef(false);
  const unacknowledgedDone = useRef(false);
  const onAddedRef = useRef(onAdded);
  onAddedRef.current = onAdded;
  const sessionRef = useRef(session);
  sessionRef.current = session;

  useEffect(() => {
    if (isAuthenticated) {
      setAuthPending(false);
      return;
    }
    const timer = setTimeout(() => setAuthPending(true), AUTH_PENDING_AFTER_MS);
    return () => clearTimeout(timer);
  }, [isAuthenticated]);

  const submit = useCallback(
    (parse: QuickAddParse) => {
      if (busy.current) return;
      busy.current = true;
      setStatus("adding");
      setError(null);
      const failed = (message: string) => {
        unseenError.current = !document.hasFocus();
        setError(message);
        setStatus("idle");
      };
      const added = () => {
        busy.current = false;
        unacknowledgedDone.current = true;
        setQueued(false);
        setStatus("done");
        onAddedRef.current?.();
      };
      const deps: SubmitDependencies = {
        // Read live: the hook's own value is frozen for the render that started the submission.
        isAuthenticated: () => client.authState().isAuthenticated,
        refreshSession: () => sessionRef.current.refreshSession(),
        forceNewToken: () => sessionRef.current.forceNewToken(),
        create,
        sleep,
      };
      void submitQuickAdd(parse, deps).then((outcome) => {
        if (outcome.ok) return added();
        failed(outcome.message);
        if (!outcome.queued) {
          busy.current = false;
          return;
        }
        setQueued(true);
        outcome.queued.then(added, (reason: unknown) => {
          busy.current = false;
          setQueued(false);
          failed(failureMessage(reason));
        });
      });
    },
    [client, create],
  );

  const acknowledge = useCallback(() => {
    unacknowledgedDone.current = false;
  }, []);

  const reset = useCallback(() => {
    if (busy.current || unacknowledgedDone.current) return;
    setStatus("idle");
    if (unseenError.current) {
      unseenError.current = false;
      return;
    }
    setError(null);
  }, []);

  return useMemo(
    () => ({ status, error, queued, authPending, submit, acknowledge, reset }),
    [status, error, queued, authPending, submit, acknowledge, reset],
  );
}
