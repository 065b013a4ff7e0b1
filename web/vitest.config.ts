import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
      environment: "node",
      // A named zone without daylight saving, so local dates in tests read the same on every machine.
      env: { TZ: "Asia/Tokyo" },
    },
  }),
);
