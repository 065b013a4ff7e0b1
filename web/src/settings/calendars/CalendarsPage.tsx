// The "カレンダー" settings page: calendars shown on the planner, and the planner shown in other calendars.

import { GoogleCalendarPage } from "../google/GoogleCalendarPage";
import { CalendarFeedSection } from "./CalendarFeedSection";

export function CalendarsPage() {
  return (
    <>
      <GoogleCalendarPage />
      <CalendarFeedSection />
    </>
  );
}
