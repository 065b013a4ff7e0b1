// Writes public/sounds/task-done.wav: the completion sound, a soft two-note chime.
// 16-bit mono PCM at 44100 Hz, 0.32 s. Run with `node scripts/make-task-done-sound.mjs`;
// the output is deterministic, so running it again changes nothing.

import { writeFileSync } from "node:fs";
import { resolve } from "node:path";

const RATE = 44100;
const SECONDS = 0.32;
const SAMPLES = Math.round(RATE * SECONDS);
const PEAK = 0.7;

// Two notes a fifth apart; the second starts a little later, as a rising "ding".
const NOTES = [
  { frequency: 1046.5, start: 0, decay: 9 },
  { frequency: 1568.0, start: 0.06, decay: 11 },
];

function sample(t) {
  let value = 0;
  for (const note of NOTES) {
    const local = t - note.start;
    if (local < 0) continue;
    const attack = Math.min(1, local / 0.004); // no click at the onset
    const envelope = attack * Math.exp(-note.decay * local);
    // A quiet octave overtone gives the tone some body.
    value += envelope * (Math.sin(2 * Math.PI * note.frequency * local) + 0.2 * Math.sin(4 * Math.PI * note.frequency * local));
  }
  const fadeOut = Math.min(1, (SECONDS - t) / 0.03); // ends at silence
  return (value / 2.4) * fadeOut;
}

function wave() {
  const dataBytes = SAMPLES * 2;
  const buffer = Buffer.alloc(44 + dataBytes);
  buffer.write("RIFF", 0, "ascii");
  buffer.writeUInt32LE(36 + dataBytes, 4);
  buffer.write("WAVE", 8, "ascii");
  buffer.write("fmt ", 12, "ascii");
  buffer.writeUInt32LE(16, 16); // PCM format chunk size
  buffer.writeUInt16LE(1, 20); // PCM
  buffer.writeUInt16LE(1, 22); // mono
  buffer.writeUInt32LE(RATE, 24);
  buffer.writeUInt32LE(RATE * 2, 28); // bytes per second
  buffer.writeUInt16LE(2, 32); // bytes per frame
  buffer.writeUInt16LE(16, 34); // bits per sample
  buffer.write("data", 36, "ascii");
  buffer.writeUInt32LE(dataBytes, 40);
  for (let i = 0; i < SAMPLES; i++) {
    const value = Math.max(-1, Math.min(1, PEAK * sample(i / RATE)));
    buffer.writeInt16LE(Math.round(value * 32767), 44 + i * 2);
  }
  return buffer;
}

const target = resolve(import.meta.dirname, "../public/sounds/task-done.wav");
writeFileSync(target, wave());
console.log(`wrote ${target}`);
