// The "カレンダー" settings page: calendars shown on the planner (Google accounts and published
// calendars), and the planner shown in other calendars.

import { useState } from "react";
import { GoogleCalendarPage } from "../google/GoogleCalendarPage";
import { CalendarFeedSection } from "./CalendarFeedSection";
import { AddSubscriptionButton, SubscriptionsSection } from "./SubscriptionsSection";

export function CalendarsPage() {
  const [adding, setAdding] = useState(false);
  return (
    <>
      <GoogleCalendarPage besideAdd={<AddSubscriptionButton onClick={() => setAdding(true)} />} />
      <SubscriptionsSection adding={adding} onCloseAdding={() => setAdding(false)} />
      <CalendarFeedSection />
    </>
  );
}
