import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";
import { chromium, type Browser } from "playwright-core";

/** Debian's Chromium as found on PATH; the tests never download a browser of their own. */
export function findChromium(path = process.env.PATH ?? ""): string {
  for (const dir of path.split(delimiter)) {
    if (!dir) continue;
    const candidate = join(dir, "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  throw new Error("chromium was not found on PATH; install Debian's chromium package (scripts/bootstrap does)");
}

export interface LaunchedBrowser {
  browser: Browser;
  cleanup: () => Promise<void>;
}

/** Headless Chromium with a fresh profile (Playwright creates a temporary one and removes it on close). */
export async function launchBrowser(): Promise<LaunchedBrowser> {
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
  return {
    browser,
    cleanup: async () => {
      await browser.close();
    },
  };
}
