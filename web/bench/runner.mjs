// Shared pieces of the benchmarks: loading a TypeScript module of the documents through Vite, and a
// seeded random source so every run works on the same data.

import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

/** The module at `path` under web/src, compiled on the fly. */
export async function loadSource(path) {
  const { module } = await runnerImport(fileURLToPath(new URL(`../src/${path}`, import.meta.url)));
  return module;
}

/** mulberry32: small, fast and the same everywhere. */
export function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
