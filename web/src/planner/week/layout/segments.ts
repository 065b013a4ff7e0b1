// Where a timed item falls in the day columns.

import type { GoogleEvent, Instant, Task, TimedGoogleEvent } from "../../../domain/records";
import { MINUTES_PER_DAY, dayIndexOf, minuteInColumn, minutesToPx, type DayRange, type GridConfig } from "./geometry";

export interface DaySegment {
  dayIndex: number;
  top: number;
  height: number;
  isStart: boolean;
  isEnd: boolean;
}

export function daySegments(start: Instant, durationMin: number, range: DayRange, cfg: GridConfig): DaySegment[] {
  if (!(durationMin > 0)) return [];
  const end = start + durationMin * 60_000;
  const first = dayIndexOf(range, start);
  const last = dayIndexOf(range, end - 1);
  const lowest = cfg.dayStartHour * 60;
  const highest = cfg.dayEndHour * 60;
  const segments: DaySegment[] = [];
  for (let day = Math.max(first, 0); day <= Math.min(last, range.count - 1); day++) {
    const dayEnd = range.midnights[day + 1] ?? end;
    const begin = Math.max(lowest, day === first ? minuteInColumn(range, day, start) : 0);
    let clockEnd = end >= dayEnd ? MINUTES_PER_DAY : minuteInColumn(range, day, end);
    // In the hour a clock goes back, the clock end can come before the clock start: such an
    // item keeps its real length rather than vanishing.
    if (day === first && clockEnd <= minuteInColumn(range, day, start)) {
      clockEnd = minuteInColumn(range, day, start) + durationMin;
    }
    const finish = Math.min(highest, clockEnd);
    if (finish <= begin) continue;
    segments.push({
      dayIndex: day,
      top: minutesToPx(begin - lowest, cfg),
      height: minutesToPx(finish - begin, cfg),
      isStart: day === first,
      isEnd: day === last,
    });
  }
  return segments;
}

/** Whether a task belongs on the timed grid: scheduled, with a length, not all-day. */
export function isTimedTask(task: Task): task is Task & { scheduledStart: number; durationMin: number } {
  return task.scheduledStart !== undefined && task.durationMin !== undefined && !task.allDay;
}

export function isTimedEvent(event: GoogleEvent): event is TimedGoogleEvent {
  return !event.allDay;
}

/** A timed event lasts at least one minute on the grid. */
export function eventDurationMin(event: TimedGoogleEvent): number {
  return Math.max(1, (event.end - event.start) / 60_000);
}

export function taskSegments(task: Task, range: DayRange, cfg: GridConfig): DaySegment[] {
  return isTimedTask(task) ? daySegments(task.scheduledStart, task.durationMin, range, cfg) : [];
}

export function eventSegments(event: TimedGoogleEvent, range: DayRange, cfg: GridConfig): DaySegment[] {
  return daySegments(event.start, eventDurationMin(event), range, cfg);
}
