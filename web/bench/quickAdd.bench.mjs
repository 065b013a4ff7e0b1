// Times the quick-add parser on a few thousand generated lines and, on the same lines, chrono-node's
// Japanese and English parsers. Run with `npm run bench`; the corpus is the same on every run.

import { performance } from "node:perf_hooks";
import * as chrono from "chrono-node";
import { loadSource, random } from "./runner.mjs";

const LINES = 5000;
const MAX_LENGTH = 120;
const ROUNDS = 20;

const parser = await loadSource("quick/parse/index.ts");

const PARTS = {
  jaDate: ["明日", "明後日", "今日", "本日", "来週", "来月", "5/3", "6月12日", "2025/7/1", "2026年1月", "火曜", "金曜日", "3日", "12月", "明日の"],
  jaTime: ["15時", "午後3時半", "9:30", "10時15分", "午前11時", "18:45", "7時"],
  enDate: ["tomorrow", "today", "next week", "friday", "jun 12", "12th june 2026", "7/4", "the 5th", "the day after tomorrow", "sept 3", "monday"],
  enTime: ["at 3pm", "10:30am", "7 pm", "at 9:15", "12am"],
  length: ["45分", "1時間半", "2h30m", "30 min", "1.5h", "90分", "1時間", "20m", "2 hours"],
  category: ["#仕事", "#買い物", "#health", "#家事", "#study", "#通院"],
  jaTitle: ["企画書の確認", "歯医者", "牛乳を買う", "チームMTG", "レポート提出", "請求書を送る", "部屋の掃除", "打ち合わせ", "資料作成", "ジム"],
  enTitle: ["call mom", "review the pull request", "lunch with Sam", "pay rent", "write weekly notes", "book flights", "team sync", "fix the login bug"],
  filler: ["について", "と相談", "before the deadline", "(draft)", "その2", "with notes", "を忘れずに", "ASAP"],
};

function corpus() {
  const next = random(20250610);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const lines = [];
  for (let index = 0; index < LINES; index++) {
    const japanese = next() < 0.6;
    const words = [pick(japanese ? PARTS.jaTitle : PARTS.enTitle)];
    const kind = next();
    if (kind < 0.75) words.push(pick(japanese ? PARTS.jaDate : PARTS.enDate));
    if (kind < 0.45 || (kind > 0.75 && kind < 0.85)) words.push(pick(japanese ? PARTS.jaTime : PARTS.enTime));
    if (next() < 0.4) words.push(pick(PARTS.length));
    if (next() < 0.4) words.push(pick(PARTS.category));
    while (next() < 0.35) words.push(pick(PARTS.filler), pick(next() < 0.5 ? PARTS.jaTitle : PARTS.enTitle));
    // Shuffle all but the title, which users mostly type first.
    for (let i = words.length - 1; i > 1; i--) {
      const j = 1 + Math.floor(next() * i);
      [words[i], words[j]] = [words[j], words[i]];
    }
    lines.push(words.join(next() < 0.1 ? "\u3000" : " ").slice(0, MAX_LENGTH).trim());
  }
  return lines;
}

function meanMicroseconds(lines, parse) {
  // One untimed round lets the engine optimise; the rest are timed.
  let sink = 0;
  for (const line of lines) sink += parse(line) ? 1 : 0;
  const started = performance.now();
  for (let round = 0; round < ROUNDS; round++) for (const line of lines) sink += parse(line) ? 1 : 0;
  const elapsed = performance.now() - started;
  if (sink < 0) console.log(sink);
  return (elapsed * 1000) / (ROUNDS * lines.length);
}

const lines = corpus();
const now = new Date(2025, 5, 10, 14, 30);
const ours = meanMicroseconds(lines, (line) => parser.parseQuickAdd(line, now, { weekStart: 0 }));
const ja = meanMicroseconds(lines, (line) => chrono.ja.parse(line, now));
const en = meanMicroseconds(lines, (line) => chrono.en.parse(line, now));

const averageLength = lines.reduce((sum, line) => sum + line.length, 0) / lines.length;
const figure = (value) => `${value.toFixed(2)} µs/line`;
console.log(`quick-add parser: ${lines.length} lines (mean ${averageLength.toFixed(1)} characters, at most ${MAX_LENGTH}), ${ROUNDS} rounds`);
console.log(`  parseQuickAdd          ${figure(ours)}`);
console.log(`  chrono.ja.parse        ${figure(ja)}   ratio ${(ja / ours).toFixed(1)}x`);
console.log(`  chrono.en.parse        ${figure(en)}   ratio ${(en / ours).toFixed(1)}x`);
console.log(`  chrono ja + en         ${figure(ja + en)}   ratio ${((ja + en) / ours).toFixed(1)}x`);
console.log(`  goal: under 20 µs/line and faster than chrono-node: ${ours < 20 && ours < Math.min(ja, en) ? "met" : "NOT met"}`);
