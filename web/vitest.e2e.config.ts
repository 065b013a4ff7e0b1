import { defineConfig } from "vitest/config";

// Browser tests drive the built documents in web/dist; they never build anything themselves.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // Two files at a time: much of a browser test is waiting (for the daemon, for a timeout the
    // page should report), so two overlap well even on two cores; more would crowd them.
    fileParallelism: true,
    maxWorkers: 2,
  },
});
