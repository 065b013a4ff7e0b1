// What the week grid and its page say to each other: the page's handlers for what the user does on
// the grid, and the handle through which the page moves the grid.

import type { Instant, Minutes, Task } from "../../domain/records";

export interface BoardApi {
  scrollToToday(): void;
  scrollByDays(days: number): void;
  revealTask(start: Instant, id: string): void;
}

export interface WeekGridCallbacks {
  onSchedule?(id: string, start: Instant, duration: Minutes): void;
  onScheduleAllDay?(id: string, day: Instant): void;
  onUnschedule?(id: string): void;
  onCreateAt?(start: Instant, duration: Minutes): void;
  onCreateAllDayAt?(day: Instant): void;
  onOpenTask?(task: Task): void;
  onInboxDropHint?(on: boolean): void;
  onDone?(id: string): void;
  onReopen?(id: string): void;
  onStartWork?(id: string): void;
  onStopWork?(id: string): void;
}
