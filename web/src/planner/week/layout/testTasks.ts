// Small record makers for the layout tests.

import type { GoogleEvent, Task } from "../../../domain/records";

export function at(day: number, hour: number, minute = 0): number {
  return new Date(2025, 5, day, hour, minute).getTime();
}

export function task(id: string, start: number | undefined, durationMin: number | undefined, extra: Partial<Task> = {}): Task {
  const record: Task = { _id: id, title: id, status: "open", createdAt: 0, updatedAt: 0, ...extra };
  if (start !== undefined) record.scheduledStart = start;
  if (durationMin !== undefined) record.durationMin = durationMin;
  return record;
}

export function timedEvent(id: string, start: number, end: number, color?: string): GoogleEvent {
  const event: GoogleEvent = {
    connectionId: "c",
    calendarId: "cal",
    eventId: id,
    title: id,
    calendarName: "cal",
    calendarColor: "#112233",
    allDay: false,
    start,
    end,
  };
  if (color !== undefined) event.eventColor = color;
  return event;
}

export function allDayEvent(id: string, startDate: string, endDateExclusive: string): GoogleEvent {
  return {
    connectionId: "c",
    calendarId: "cal",
    eventId: id,
    title: id,
    calendarName: "cal",
    calendarColor: "#112233",
    allDay: true,
    startDate,
    endDateExclusive,
  };
}
