// The emoji picker in Chromium against the real backend's icon service: the catalogue, a group,
// more cells on scrolling, the search, and a pick whose SVG text comes with it. The picker page is
// built here from e2e/emoji-picker-page.tsx and served at the daemon's own origin, so the page
// reads the daemon's configuration and every picture comes from the daemon.

import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { build, type Rolldown } from "vite";
import { beforeAll, describe, expect, it } from "vitest";
import { daemonAndBrowser } from "./planner-session";

const WEB = resolve(import.meta.dirname, "..");
const PAGE_PATH = "/emoji-picker-test/";

type Output = Rolldown.RolldownOutput["output"];

async function buildPickerPage(): Promise<Map<string, { type: string; body: string | Uint8Array }>> {
  const result = await build({
    configFile: false,
    root: WEB,
    logLevel: "error",
    base: PAGE_PATH,
    oxc: { jsx: { runtime: "automatic", importSource: "react" } },
    build: { write: false, modulePreload: { polyfill: false }, rolldownOptions: { input: resolve(WEB, "e2e/emoji-picker-page.tsx") } },
  });
  const bundle = Array.isArray(result) ? result[0] : (result as Rolldown.RolldownOutput);
  if (!bundle) throw new Error("the picker page did not build");
  const outputs: Output = bundle.output;
  const files = new Map<string, { type: string; body: string | Uint8Array }>();
  const scripts: string[] = [];
  const styles: string[] = [];
  for (const file of outputs) {
    const body = file.type === "chunk" ? file.code : file.source;
    const type = file.fileName.endsWith(".css") ? "text/css" : file.fileName.endsWith(".js") ? "text/javascript" : "application/octet-stream";
    files.set(PAGE_PATH + file.fileName, { type, body });
    if (file.type === "chunk" && file.isEntry) scripts.push(PAGE_PATH + file.fileName);
    if (file.fileName.endsWith(".css")) styles.push(PAGE_PATH + file.fileName);
  }
  const html =
    `<!doctype html><html lang="ja"><head><meta charset="utf-8"><script src="/config.js"></script>` +
    styles.map((href) => `<link rel="stylesheet" href="${href}">`).join("") +
    `</head><body><div id="root"></div>` +
    scripts.map((src) => `<script type="module" src="${src}"></script>`).join("") +
    `</body></html>`;
  files.set(PAGE_PATH, { type: "text/html", body: html });
  return files;
}

describe("the emoji picker", () => {
  const rig = daemonAndBrowser();
  let files: Map<string, { type: string; body: string | Uint8Array }>;

  beforeAll(async () => {
    files = await buildPickerPage();
  });

  async function openPicker(before?: (page: Page) => Promise<void>): Promise<{ page: Page; hosts: Set<string>; errors: string[] }> {
    const page = await rig.launched.browser.newPage();
    await before?.(page);
    const hosts = new Set<string>();
    const errors: string[] = [];
    page.on("request", (request) => hosts.add(new URL(request.url()).origin));
    page.on("pageerror", (error) => errors.push(error.message));
    await page.route(`${rig.daemon.url}${PAGE_PATH}**`, async (route) => {
      const file = files.get(new URL(route.request().url()).pathname);
      if (!file) return route.fulfill({ status: 404, body: "not found" });
      return route.fulfill({ status: 200, contentType: file.type, body: Buffer.from(file.body) });
    });
    await page.goto(`${rig.daemon.url}${PAGE_PATH}`);
    return { page, hosts, errors };
  }

  const cells = (page: Page) => page.getByTestId("emoji-grid").locator("button");
  const titles = (page: Page) => cells(page).evaluateAll((buttons) => buttons.map((button) => button.getAttribute("title")));
  const previewOf = (page: Page, name: string) =>
    page.getByTestId("emoji-grid").locator(`button[title="${name}"] img`).getAttribute("src");

  it("browses a group, loads more cells on scrolling, searches and picks with the SVG text", async () => {
    const { page, hosts, errors } = await openPicker();
    await expect.poll(() => cells(page).count()).toBe(80);
    const faces = await titles(page);
    expect(faces[0]).toBe("grinning-face");
    await expect.poll(() => page.locator(".emoji-picker__cell--current").getAttribute("title")).toBe("grinning-face");
    // Previews arrive from the backend as data addresses, in place of the grey squares.
    await expect.poll(() => page.locator(".emoji-picker__placeholder").count(), { timeout: 10_000 }).toBe(0);
    expect(await previewOf(page, "grinning-face")).toMatch(/^data:image\/svg\+xml;base64,/);

    await page.getByRole("tab", { name: "人・体" }).click();
    await expect.poll(async () => (await titles(page))[0]).not.toBe("grinning-face");
    expect(await page.getByRole("tab", { name: "人・体" }).getAttribute("aria-selected")).toBe("true");
    await page.getByTestId("emoji-grid").evaluate((grid) => grid.scrollTo(0, grid.scrollHeight));
    await expect.poll(() => cells(page).count()).toBe(160);
    const right = "backhand-index-pointing-right";
    await expect.poll(() => previewOf(page, right), { timeout: 10_000 }).toMatch(/^data:/);
    const mirrored = atob((await previewOf(page, right))?.split(",")[1] ?? "");
    expect(mirrored).toContain('transform="translate(32 0) scale(-1 1)"');

    await page.getByPlaceholder("絵文字を検索").fill("カレンダー");
    await expect.poll(() => page.getByRole("tab").count()).toBe(0);
    await expect.poll(() => titles(page)).toEqual(expect.arrayContaining(["calendar", "spiral-calendar"]));
    await page.getByPlaceholder("絵文字を検索").fill("no such emoji at all");
    await expect.poll(() => page.getByText("該当なし").count()).toBe(1);
    await page.getByPlaceholder("絵文字を検索").fill("spiral-calendar");
    await expect.poll(() => titles(page)).toEqual(["spiral-calendar"]);

    await page.getByTitle("spiral-calendar").click();
    await expect.poll(() => page.getByTestId("picked").textContent()).toBe("spiral-calendar");
    const picked = await page.evaluate(() => window.__picked);
    expect(picked?.name).toBe("spiral-calendar");
    expect(picked?.svg).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="32" height="32" viewBox="0 0 32 32">/);
    expect(await page.getByTestId("picked").locator("img").getAttribute("src")).toMatch(/^data:image\/svg\+xml;base64,/);
    expect(await page.locator(".emoji-picker__cell--current").getAttribute("title")).toBe("spiral-calendar");
    // Back to the group, which starts again at its first 80 cells.
    await page.getByPlaceholder("絵文字を検索").fill("");
    await expect.poll(() => page.getByRole("tab", { name: "人・体" }).getAttribute("aria-selected")).toBe("true");
    await expect.poll(() => cells(page).count()).toBe(80);

    expect([...hosts]).toEqual([rig.daemon.url]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("shows the error and changes nothing when the SVG text cannot be had", async () => {
    const { page } = await openPicker();
    await expect.poll(() => cells(page).count()).toBe(80);
    // The service goes away before any preview of this group is cached.
    await page.route(`${rig.daemon.url}/icons/**`, (route) => route.abort("connectionrefused"));
    await page.getByPlaceholder("絵文字を検索").fill("spiral-calendar");
    await expect.poll(() => titles(page)).toEqual(["spiral-calendar"]);
    await page.getByTitle("spiral-calendar").click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe(
      "絵文字を取得できませんでした（オフラインの可能性があります）。もう一度選んでください。",
    );
    expect(await page.getByTestId("picked").count()).toBe(0);
    expect(await page.locator(".emoji-picker__cell--picking").count()).toBe(0);
    await page.close();
  });

  it("hides the group buttons at the first keystroke and applies the search 180 ms after the last", async () => {
    const { page } = await openPicker((opened) => opened.clock.install({ time: new Date("2026-01-05T09:00:00Z") }));
    await expect.poll(() => cells(page).count()).toBe(80);
    await page.clock.pauseAt(new Date("2026-01-05T10:00:00Z"));
    await page.getByPlaceholder("絵文字を検索").fill("calendar");
    await expect.poll(() => page.getByRole("tab").count()).toBe(0);
    await page.clock.runFor(179);
    expect((await titles(page))[0]).toBe("grinning-face");
    await page.clock.runFor(1);
    await expect.poll(() => titles(page)).toEqual(expect.arrayContaining(["calendar", "spiral-calendar"]));
    await page.close();
  });
});
