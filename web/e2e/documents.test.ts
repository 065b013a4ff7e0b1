import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { InjectedConfig } from "../src/shell/config";
import { launchBrowser, type LaunchedBrowser } from "./browser";
import { requireDist, serveStatic, type StaticServer } from "./static-server";

interface PageProblems {
  pageErrors: string[];
  consoleErrors: string[];
}

/** Opens a document, injecting `config` before any of its scripts runs, as the shell does. */
async function openDocument(
  browser: Browser,
  url: string,
  config?: InjectedConfig,
): Promise<{ page: Page } & PageProblems> {
  const page = await browser.newPage();
  const problems: PageProblems = { pageErrors: [], consoleErrors: [] };
  page.on("pageerror", (error) => problems.pageErrors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") problems.consoleErrors.push(`${message.text()} ${message.location().url}`);
  });
  if (config) {
    await page.addInitScript((injected) => {
      window.__MORADUNE_CONFIG__ = injected;
    }, config);
  }
  const response = await page.goto(url, { waitUntil: "load" });
  expect(response?.status()).toBe(200);
  return { page, ...problems };
}

async function closedPort(): Promise<number> {
  const probe = createServer();
  await new Promise<void>((done) => probe.listen(0, "127.0.0.1", done));
  const { port } = probe.address() as AddressInfo;
  await new Promise((done) => probe.close(done));
  return port;
}

describe("built documents", () => {
  let launched: LaunchedBrowser;
  let server: StaticServer;
  let healthChecks = 0;

  beforeAll(async () => {
    const dist = requireDist();
    // Stands in for the backend's health endpoint: with no configuration the page's origin is the backend.
    server = await serveStatic(dist, {
      "/healthz": (_request, response) => {
        healthChecks += 1;
        response.writeHead(200, { "content-type": "text/plain" }).end("ok");
      },
    });
    launched = await launchBrowser();
  });

  afterAll(async () => {
    await launched?.cleanup();
    await server?.close();
  });

  it("main window connects to the backend at its own origin", async () => {
    const { page, pageErrors, consoleErrors } = await openDocument(launched.browser, `${server.url}index.html`);
    await expect.poll(() => page.getByTestId("connection-status").textContent()).toBe("接続しました");
    expect(await page.locator("h1").textContent()).toBe("Moradune");
    expect(await page.getByTestId("backend-address").textContent()).toBe(server.url.replace(/\/$/, ""));
    expect(healthChecks).toBeGreaterThan(0);

    const strip = page.locator("[data-drag-region]");
    const box = await strip.boundingBox();
    expect(box).toMatchObject({ y: 0, height: 38 });
    expect(pageErrors).toEqual([]);
    expect(consoleErrors).toEqual([]);
    await page.close();
  });

  it("main window names the unreachable address and reserves the window buttons' room", async () => {
    const port = await closedPort();
    const backendUrl = `http://127.0.0.1:${port}`;
    const { page, pageErrors } = await openDocument(launched.browser, `${server.url}index.html`, {
      backendUrl,
      windowButtons: { side: "left", width: 78 },
    });
    await expect.poll(() => page.getByTestId("connection-status").textContent()).toBe("バックエンドに接続できません");
    expect(await page.getByTestId("backend-address").textContent()).toBe(backendUrl);
    await expect.poll(() => page.getByText("秒後に再試行します").count()).toBe(1);
    const padding = await page
      .locator("[data-drag-region]")
      .evaluate((element) => [getComputedStyle(element).paddingLeft, getComputedStyle(element).paddingRight]);
    expect(padding).toEqual(["78px", "0px"]);
    expect(pageErrors).toEqual([]);
    expect(pageErrors).toEqual([]);
    await page.close();
  });

  it.each(["quick.html", "guides.html"])("%s is an empty see-through surface", async (name) => {
    const { page, pageErrors, consoleErrors } = await openDocument(launched.browser, `${server.url}${name}`);
    const surface = await page.evaluate(() => {
      const html = document.documentElement;
      return {
        htmlBackground: getComputedStyle(html).backgroundColor,
        bodyBackground: getComputedStyle(document.body).backgroundColor,
        overflows: html.scrollWidth > html.clientWidth || html.scrollHeight > html.clientHeight,
        bodyOverflow: getComputedStyle(document.body).overflow,
        text: document.body.innerText.trim(),
      };
    });
    expect(surface).toEqual({
      htmlBackground: "rgba(0, 0, 0, 0)",
      bodyBackground: "rgba(0, 0, 0, 0)",
      overflows: false,
      bodyOverflow: "hidden",
      text: "",
    });
    expect(pageErrors).toEqual([]);
    expect(consoleErrors).toEqual([]);
    await page.close();
  });
});
