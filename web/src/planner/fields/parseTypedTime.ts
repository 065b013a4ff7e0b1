// A time typed by hand: "14", "1400", "9:3", "2pm", "午後2" and the like, as "HH:MM".

import type { TimeOfDay } from "../../domain/records";

const AFTERNOON = ["p", "午後", "ごご"];
const MORNING = ["a", "午前", "ごぜん"];

export function parseTypedTime(typed: string): TimeOfDay | null {
  const text = typed.toLowerCase().trim();
  if (text === "") return null;
  const afternoon = AFTERNOON.some((marker) => text.includes(marker));
  const morning = !afternoon && MORNING.some((marker) => text.includes(marker));
  const kept = text.replace(/[^0-9:]/g, "");
  if (kept === "") return null;

  let hourText: string;
  let minuteText: string;
  const colon = kept.indexOf(":");
  if (colon >= 0) {
    hourText = kept.slice(0, colon) || "0";
    minuteText = kept.slice(colon + 1, colon + 3).padEnd(2, "0");
  } else if (kept.length <= 2) {
    hourText = kept;
    minuteText = "00";
  } else {
    hourText = kept.slice(0, -2);
    minuteText = kept.slice(-2);
  }
  if (!/^\d+$/.test(hourText) || !/^\d{2}$/.test(minuteText)) return null;
  let hour = Number(hourText);
  const minute = Number(minuteText);
  if (afternoon && hour < 12) hour += 12;
  if (morning && hour === 12) hour = 0;
  if (hour > 23 || minute > 59) return null;
  return `${String(hour).padStart(2, "0")}:${minuteText}`;
}
