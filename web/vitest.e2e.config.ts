import { defineConfig } from "vitest/config";

// Browser tests drive the built documents in web/dist; they never build anything themselves.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
