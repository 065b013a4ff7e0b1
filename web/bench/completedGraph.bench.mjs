// Times the completed view's summary and graph on a year with 20,000 completions.
// Run with `npm run bench`; the data is the same on every run.

import { performance } from "node:perf_hooks";
import { loadSource, random } from "./runner.mjs";

const COMPLETIONS = 20_000;
const CATEGORIES = 8;
const ROUNDS = 200;

const graph = await loadSource("planner/completed/graph.ts");
const period = await loadSource("planner/completed/period.ts");
const activity = await loadSource("planner/completed/activity.ts");
const localDays = await loadSource("domain/localDays.ts");

const now = new Date(2025, 5, 12, 10, 30).getTime();
const today = localDays.localMidnight(now);
const bounds = period.periodBounds("last-year", now, 1);

function fixture() {
  const next = random(20250612);
  const span = period.periodEnd(bounds) - bounds.from;
  const marks = [];
  for (let index = 0; index < COMPLETIONS; index++) {
    const mark = { at: bounds.from + Math.floor(next() * span) };
    if (next() < 0.8) mark.categoryId = `c${Math.floor(next() * CATEGORIES)}`;
    marks.push(mark);
  }
  // The backend answers newest first.
  return marks.sort((a, b) => b.at - a.at);
}

function time(label, run) {
  for (let round = 0; round < 20; round++) run();
  const samples = [];
  for (let round = 0; round < ROUNDS; round++) {
    const started = performance.now();
    run();
    samples.push(performance.now() - started);
  }
  samples.sort((a, b) => a - b);
  const mean = samples.reduce((sum, value) => sum + value, 0) / samples.length;
  const p95 = samples[Math.floor(samples.length * 0.95)];
  console.log(`  ${label.padEnd(44)} mean ${mean.toFixed(3)} ms   p95 ${p95.toFixed(3)} ms`);
  return { mean, p95 };
}

const marks = fixture();
console.log(`completed graph: ${COMPLETIONS} completions over the last year in ${CATEGORIES} categories, ${ROUNDS} rounds`);
const all = time("graph and months, filter all", () => activity.monthsWithEntries(graph.buildGraph(graph.filterMarks(marks, "all"), bounds, today, 1)));
const one = time("graph and months, one category", () => activity.monthsWithEntries(graph.buildGraph(graph.filterMarks(marks, "c3"), bounds, today, 1)));
time("years offered", () => period.offeredYears(now, marks.at(-1).at));
console.log(`  goal: graph under 10 ms: ${Math.max(all.mean, one.mean) < 10 ? "met" : "NOT met"}`);
