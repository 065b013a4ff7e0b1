// Times one search keystroke of the emoji picker over the whole catalogue (goal: under 2 ms): the
// queries are what a user types letter by letter, in English and in Japanese, so most match little
// and the short ones match much. Run with `npm run bench`.

import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";
import { loadSource } from "./runner.mjs";

const ROUNDS = 200;
const GOAL_MS = 2;
const WORDS = ["calendar", "smiling face", "dark", "カレンダー", "ねこ", "時計", "flag", "x"];

// The module's own loader imports the data files lazily, which the one-off module runner cannot
// follow; the same files are read here.
const { makeCatalogue, searchCatalogue } = await loadSource("emoji/catalogue.ts");
const data = (file) => JSON.parse(readFileSync(new URL(`../src/emoji/catalogue/${file}`, import.meta.url), "utf8"));
const catalogue = makeCatalogue(data("groups.json"), data("keywords.json"));
const keystrokes = WORDS.flatMap((word) => Array.from(word, (_, index) => word.slice(0, index + 1)));

let found = 0;
for (const query of keystrokes) found += searchCatalogue(catalogue, query).length;
const started = performance.now();
for (let round = 0; round < ROUNDS; round++) {
  for (const query of keystrokes) found += searchCatalogue(catalogue, query).length;
}
const perKeystroke = (performance.now() - started) / (ROUNDS * keystrokes.length);
if (found < 0) console.log(found);

// The baseline: the same scan over the names alone, without the search words.
const names = catalogue.FLUENT_EMOJI_ALL;
const baselineStarted = performance.now();
for (let round = 0; round < ROUNDS; round++) {
  for (const query of keystrokes) found += names.filter((name) => name.includes(query)).length;
}
const baseline = (performance.now() - baselineStarted) / (ROUNDS * keystrokes.length);

console.log(`emoji search: ${names.length} names, ${Object.keys(catalogue.FLUENT_EMOJI_KW).length} with search words, ${keystrokes.length} keystrokes, ${ROUNDS} rounds`);
console.log(`  searchCatalogue        ${perKeystroke.toFixed(3)} ms/keystroke`);
console.log(`  names only             ${baseline.toFixed(3)} ms/keystroke   ratio ${(perKeystroke / baseline).toFixed(1)}x`);
console.log(`  goal: under ${GOAL_MS} ms a keystroke: ${perKeystroke < GOAL_MS ? "met" : "NOT met"}`);
