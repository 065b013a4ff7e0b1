// Sticky notices asking to re-authorise each Google connection the backend can no longer use.

import { useEffect, useRef } from "react";
import { useQuery } from "../../backend/react";
import type { CalendarOverview } from "../../domain/records";
import { useToasts } from "../frame/ToastService";
import { reauthConnections, reauthToastId, staleNotices } from "./reauthRules";
import { useStartOAuth } from "./startOAuth";
import "./google.css";

export function ReauthNotices() {
  const overview = useQuery<CalendarOverview>("googleCalendar.overview");
  const toasts = useToasts();
  const startOAuth = useStartOAuth();
  const shown = useRef(new Set<string>());

  useEffect(() => {
    const connections = reauthConnections(overview);
    for (const id of staleNotices(shown.current, connections)) {
      toasts.dismiss(id);
      shown.current.delete(id);
    }
    for (const connection of connections) {
      const id = reauthToastId(connection);
      const reauthorise = () =>
        void startOAuth().catch((reason: unknown) =>
          toasts.show({ variant: "error", message: reason instanceof Error && reason.message ? reason.message : "再認証を開始できませんでした" }),
        );
      toasts.show({
        id,
        variant: "error",
        durationMs: null,
        message: (
          <>
            Googleカレンダーの再認証が必要です
            <span className="reauth-notice__email">{connection.googleEmail}</span>
          </>
        ),
        action: { label: "再認証", onClick: reauthorise },
      });
      shown.current.add(id);
    }
  }, [overview, toasts, startOAuth]);

  useEffect(() => {
    const ids = shown.current;
    return () => {
      for (const id of ids) toasts.dismiss(id);
      ids.clear();
    };
  }, [toasts]);
  return null;
}
