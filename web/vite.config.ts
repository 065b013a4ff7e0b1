import { resolve } from "node:path";
import { defineConfig } from "vite";

const root = import.meta.dirname;

export default defineConfig({
  // Relative asset paths, so the documents load from moradune://app/ as well as from any web origin.
  base: "./",
  oxc: {
    jsx: { runtime: "automatic", importSource: "react" },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Both web engines that host the documents support module preloading natively.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        index: resolve(root, "index.html"),
        quick: resolve(root, "quick.html"),
        guides: resolve(root, "guides.html"),
      },
    },
  },
});
