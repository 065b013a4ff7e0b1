// Times the week grid's layout on a full four weeks: 2,000 tasks and 300 time-block occurrences.
// Run with `npm run bench`; the data is the same on every run.

import { performance } from "node:perf_hooks";
import { loadSource, random } from "./runner.mjs";

const TASKS = 2000;
const BLOCKS = 300;
const DAYS = 28;
const ROUNDS = 200;
const COLOURS = ["#e11d48", "#2563eb", "#16a34a", "#d97706", "#7c3aed", "#0891b2"];

const layout = await loadSource("planner/week/layout/index.ts");

const range = layout.dayRange(new Date(2025, 5, 1).getTime(), DAYS);
const cfg = layout.GRID_CONFIG;

function fixture() {
  const next = random(20250601);
  const tasks = [];
  const at = (day, minute) => (range.midnights[day] ?? 0) + minute * 60_000;
  for (let index = 0; index < TASKS; index++) {
    const day = Math.floor(next() * DAYS);
    const allDay = next() < 0.08;
    const task = { _id: `t${index}`, title: `task ${index}`, status: next() < 0.2 ? "done" : "open", createdAt: 0, updatedAt: 0 };
    if (next() < 0.7) task.categoryId = `c${Math.floor(next() * COLOURS.length)}`;
    if (allDay) Object.assign(task, { scheduledStart: at(day, 0), allDay: true });
    else Object.assign(task, { scheduledStart: at(day, Math.floor(next() * 96) * 15), durationMin: [15, 30, 45, 60, 90, 120, 240][Math.floor(next() * 7)] });
    tasks.push(task);
  }
  for (let index = 0; index < BLOCKS; index++) {
    const day = index % DAYS;
    const start = [0, 7 * 60, 12 * 60, 18 * 60, 22 * 60][Math.floor(next() * 5)];
    tasks.push({
      _id: `b${index}`,
      title: "block",
      status: "open",
      kind: "block",
      color: COLOURS[index % COLOURS.length],
      scheduledStart: at(day, start),
      durationMin: [60, 90, 420][Math.floor(next() * 3)],
      createdAt: 0,
      updatedAt: 0,
    });
  }
  return tasks;
}

function time(label, rounds, run) {
  for (let round = 0; round < 20; round++) run(round);
  const samples = [];
  for (let round = 0; round < rounds; round++) {
    const started = performance.now();
    run(round);
    samples.push(performance.now() - started);
  }
  samples.sort((a, b) => a - b);
  const mean = samples.reduce((sum, value) => sum + value, 0) / samples.length;
  const p95 = samples[Math.floor(samples.length * 0.95)];
  console.log(`  ${label.padEnd(44)} mean ${mean.toFixed(3)} ms   p95 ${p95.toFixed(3)} ms`);
  return { mean, p95 };
}

const tasks = fixture();
const input = { tasks, googleEvents: [], range, cfg };
const colour = (id) => COLOURS[Number(id.slice(1))];
const categoryColour = (id) => colour(id);

console.log(`week layout: ${TASKS} tasks and ${BLOCKS} time-block occurrences over ${DAYS} days, ${ROUNDS} rounds`);
const whole = time("layout of all segments + fill rings of all days", ROUNDS, () => {
  layout.layoutWeek(input);
  layout.dayFillArcs(layout.fillIntervals(tasks, [], categoryColour, "#888888"), range);
});
time("  of which the segments' layout", ROUNDS, () => layout.layoutWeek(input));
time("  of which the fill rings", ROUNDS, () => layout.dayFillArcs(layout.fillIntervals(tasks, [], categoryColour, "#888888"), range));

// One drag step: a pointer move turned into a preview, then the layout with the item at its new place.
const base = layout.layoutWeek(input);
const dragged = tasks.find((task) => task.durationMin === 60 && !task.allDay && task.kind !== "block");
const startDay = layout.dayIndexOf(range, dragged.scheduledStart);
const move = {
  id: dragged._id,
  duration: dragged.durationMin,
  startMinute: layout.minuteOfDay(dragged.scheduledStart),
  startDayIndex: startDay,
  pressColumn: startDay,
};
const step = time("one drag step (preview + re-laid columns)", ROUNDS * 10, (round) => {
  const preview = layout.movePreview(move, startDay + (round % 5) - 2, ((round % 40) - 20) * 7, range, cfg);
  layout.layoutWithPreview(base, input, preview);
});
console.log(`  goal: whole range under 8 ms, one drag step under 2 ms: ${whole.mean < 8 && step.mean < 2 ? "met" : "NOT met"}`);
