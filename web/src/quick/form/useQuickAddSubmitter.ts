// The submitter both hosts use: the pipeline over this document's backend client, session and
// task operations, with the state the view draws.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useBackendAuth, useBackendClient } from "../../backend/react";
import { useTaskOperations } from "../../domain/taskOperations";
import { useSession } from "../../session/SessionProvider";
import type { QuickAddParse } from "../parse";
import { submitQuickAdd, type SubmitDependencies } from "./submitPipeline";

export type SubmitStatus = "idle" | "adding" | "done";

export const AUTH_PENDING_AFTER_MS = 1200;

export interface QuickAddSubmitter {
  status: SubmitStatus;
  error: string | null;
  authPending: boolean;
  submit(parse: QuickAddParse): void;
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
  const [authPending, setAuthPending] = useState(false);
  // A reset makes a submission still under way forget its answer.
  const generation = useRef(0);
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
      const mine = ++generation.current;
      setStatus("adding");
      setError(null);
      const deps: SubmitDependencies = {
        // Read live: the hook's own value is frozen for the render that started the submission.
        isAuthenticated: () => client.authState().isAuthenticated,
        refreshSession: () => sessionRef.current.refreshSession(),
        forceNewToken: () => sessionRef.current.forceNewToken(),
        create,
        sleep,
      };
      void submitQuickAdd(parse, deps).then((outcome) => {
        if (mine !== generation.current) return;
        if (outcome.ok) {
          setStatus("done");
          onAddedRef.current?.();
        } else {
          setError(outcome.message);
          setStatus("idle");
        }
      });
    },
    [client, create],
  );

  const reset = useCallback(() => {
    generation.current++;
    setStatus("idle");
    setError(null);
  }, []);

  return useMemo(() => ({ status, error, authPending, submit, reset }), [status, error, authPending, submit, reset]);
}
