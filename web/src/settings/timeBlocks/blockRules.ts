// Time blocks as the settings page shows and edits them: the schedule text, the length between two
// times, the editor's draft and the fields a save sends.

import type { Colour, DateText, Minutes, RecurrenceFrequency, TimeBlock, TimeOfDay } from "../../domain/records";
import { dateParts, dateTextOf, localInstant, minutesOfTime, timeOfMinutes, weekdayLetter, weekdayOf } from "../../planner/fields/localDates";
import { isRecurrenceValid, ruleFields, withLoadedRule, type RecurrenceState, type RuleFields } from "../../planner/recurrence/recurrenceRules";
import { DEFAULT_BLOCK_COLOUR } from "../palette/palette";
import { trimText } from "../../domain/trimText";

const DAY_MIN = 1440;

export function frequencyText(block: Pick<TimeBlock, "freq" | "interval" | "weekdays" | "startDate">): string {
  const n = block.interval ?? 1;
  switch (block.freq) {
    case "daily":
      return n === 1 ? "毎日" : `${n}日ごと`;
    case "monthly":
      return `${n === 1 ? "毎月" : `${n}か月ごと`}${new Date(block.startDate).getDate()}日`;
    case "weekly": {
      const every = n === 1 ? "毎週" : n === 2 ? "隔週" : `${n}週ごと`;
      const days = block.weekdays ?? [];
      return days.length > 0 ? `${every} ${days.map(weekdayLetter).join("・")}` : every;
    }
  }
}

/** "毎週 月・水・金 23:00〜7:00": the end wraps at midnight and has no leading zero. */
export function scheduleText(block: Pick<TimeBlock, "freq" | "interval" | "weekdays" | "startDate" | "timeOfDay" | "durationMin">): string {
  const end = ((minutesOfTime(block.timeOfDay) ?? 0) + block.durationMin) % DAY_MIN;
  return `${frequencyText(block)} ${block.timeOfDay}〜${Math.floor(end / 60)}:${String(end % 60).padStart(2, "0")}`;
}

/** Minutes from `start` to `end`; an end not later than the start is on the next day. */
export function blockLength(start: TimeOfDay, end: TimeOfDay): Minutes | null {
  const from = minutesOfTime(start);
  const to = minutesOfTime(end);
  if (from === null || to === null) return null;
  const length = to - from;
  return length <= 0 ? length + DAY_MIN : length;
}

/** "8時間（翌日まで）", "1時間30分". */
export function lengthText(start: TimeOfDay, end: TimeOfDay): string {
  const length = blockLength(start, end);
  if (length === null) return "";
  const minutes = length % 60;
  const crosses = (minutesOfTime(end) ?? 0) <= (minutesOfTime(start) ?? 0);
  return `${Math.floor(length / 60)}時間${minutes !== 0 ? `${minutes}分` : ""}${crosses ? "（翌日まで）" : ""}`;
}

export interface BlockDraft {
  title: string;
  color: Colour;
  startDate: DateText;
  startTime: TimeOfDay;
  endTime: TimeOfDay;
  recurrence: RecurrenceState & { frequency: RecurrenceFrequency };
}

export function newBlockDraft(today: DateText): BlockDraft {
  return {
    title: "",
    color: DEFAULT_BLOCK_COLOUR,
    startDate: today,
    startTime: "23:00",
    endTime: "07:00",
    recurrence: { frequency: "daily", interval: 1, weekdays: [weekdayOf(today) ?? 0], endDate: "" },
  };
}

export function draftOfBlock(block: TimeBlock): BlockDraft {
  const startDate = dateTextOf(block.startDate);
  const loaded = withLoadedRule({ frequency: block.freq, interval: 1, weekdays: [weekdayOf(startDate) ?? 0], endDate: "" }, block);
  return {
    title: block.title,
    color: block.color ?? DEFAULT_BLOCK_COLOUR,
    startDate,
    startTime: block.timeOfDay,
    endTime: timeOfMinutes((minutesOfTime(block.timeOfDay) ?? 0) + block.durationMin),
    recurrence: { ...loaded, frequency: block.freq },
  };
}

/** The day of the month a monthly block falls on: that of its start date. */
export function monthlyDayOf(draft: BlockDraft): number | undefined {
  return dateParts(draft.startDate)?.day;
}

export type BlockFields = RuleFields & {
  title: string;
  color: Colour;
  durationMin: Minutes;
  timeOfDay: TimeOfDay;
  startDate: number;
};

/** What `recurring.create` or `recurring.update` receives, or null while the draft cannot be saved. */
export function blockFields(draft: BlockDraft): BlockFields | null {
  const title = trimText(draft.title);
  const startDate = draft.startDate === "" ? null : localInstant(draft.startDate);
  const durationMin = blockLength(draft.startTime, draft.endTime);
  if (title === "" || startDate === null || durationMin === null || !isRecurrenceValid(draft.recurrence, true)) return null;
  return { title, color: draft.color, durationMin, ...ruleFields(draft.recurrence), timeOfDay: draft.startTime, startDate };
}
