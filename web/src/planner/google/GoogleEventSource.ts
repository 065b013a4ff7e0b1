// The Google events around a date, for the calendar page and the reminder scheduler. Fetches again
// when its inputs change, every 15 minutes and when the window gains focus.

import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { skip, useAction, useBackendAuth, useQuery } from "../../backend/react";
import type { CalendarOverview, Instant, VisibleEvents } from "../../domain/records";
import { GoogleEventFetcher, type EventSourceState } from "./eventFetcher";
import { calendarEmojiSvgs, REFRESH_EVERY_MS, revisionKey, subscriptionKey, type EventRange, type SubscribedCalendarLook } from "./eventRules";
import { sharedInFlight } from "./sharedInFlight";

export interface GoogleEventSourceResult extends EventSourceState {
  refresh: () => void;
  calendarEmojiSvgById: ReadonlyMap<string, string>;
}

export function useGoogleEventSource(anchor: Instant, enabled = true): GoogleEventSourceResult {
  const auth = useBackendAuth();
  // The overview is only asked for while it can matter: nothing at all is sent while disabled.
  const overview = useQuery<CalendarOverview>("googleCalendar.overview", enabled && auth.isAuthenticated ? {} : skip);
  // Published calendars come through the same list; only their presence and looks matter here.
  const subscribed = useQuery<{ subscriptions: SubscribedCalendarLook[] }>(
    "calendarSubscriptions.list",
    enabled && auth.isAuthenticated ? {} : skip,
  )?.subscriptions;
  const subscriptions = useMemo(
    () => (subscribed ? { count: subscribed.length, key: subscriptionKey(subscribed) } : undefined),
    [subscribed],
  );
  const list = useAction<{ timeMin: number; timeMax: number }, VisibleEvents>("googleCalendarActions.listVisibleEvents");
  const [fetcher] = useState(
    () => new GoogleEventFetcher({ listVisibleEvents: (range: EventRange) => list(range), registry: sharedInFlight }),
  );
  const state = useSyncExternalStore(
    useCallback((onChange: () => void) => fetcher.subscribe(onChange), [fetcher]),
    () => fetcher.current(),
  );

  const connections = overview?.connections;
  const revisions = revisionKey(overview);
  const refresh = useCallback(
    () => void fetcher.fetch({ enabled, authenticated: auth.isAuthenticated, overview, anchor, ...(subscriptions ? { subscriptions } : {}) }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the overview's identity changes with every answer; its connections and revisions count
    [fetcher, enabled, auth.isAuthenticated, connections, revisions, anchor, subscriptions?.key, subscriptions?.count],
  );

  useEffect(() => {
    refresh();
    if (!enabled) return;
    const timer = setInterval(refresh, REFRESH_EVERY_MS);
    window.addEventListener("focus", refresh);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", refresh);
    };
  }, [refresh, enabled]);

  const calendarEmojiSvgById = useMemo(() => calendarEmojiSvgs(overview, subscribed), [overview, subscribed]);
  return useMemo(() => ({ ...state, refresh, calendarEmojiSvgById }), [state, refresh, calendarEmojiSvgById]);
}
