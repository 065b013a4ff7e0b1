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
  let sessionChecks = 0;

  beforeAll(async () => {
    const dist = requireDist();
    // Stands in for the authentication service: with no configuration the page's origin is the service.
    server = await serveStatic(dist, {
      "/api/auth/session": (_request, response) => {
        sessionChecks += 1;
        response.writeHead(200, { "content-type": "application/json" }).end("null");
      },
    });
    launched = await launchBrowser();
  });

  afterAll(async () => {
    await launched?.cleanup();
    await server?.close();
  });

  it("main window shows the sign-in screen when the service at its own origin knows no session", async () => {
    const { page, pageErrors } = await openDocument(launched.browser, `${server.url}index.html`);
    await page.getByRole("button", { name: "メールアドレスで続ける" }).waitFor();
    expect(await page.locator("h1").innerText()).toBe("いつやるかまで\n決めるタスク管理");
    expect(await page.locator(".sign-in__name").textContent()).toBe("Moradune");
    expect(await page.getByRole("button", { name: "Appleで続ける" }).count()).toBe(0);
    expect(sessionChecks).toBeGreaterThan(0);
    const mark = await page.locator(".program-mark").boundingBox();
    expect(mark).toMatchObject({ width: 72, height: 72 });
    const strip = await page.locator("[data-drag-region]").boundingBox();
    expect(strip).toMatchObject({ y: 0, height: 36 });
    expect(pageErrors).toEqual([]);
    await page.close();
  });

  it("main window reports a session check that fails and reserves the window buttons' room", async () => {
    const port = await closedPort();
    const address = `http://127.0.0.1:${port}`;
    const { page, pageErrors } = await openDocument(launched.browser, `${server.url}index.html`, {
      backendUrl: address,
      authUrl: address,
      windowButtons: { side: "left", width: 78 },
    });
    const line = page.getByRole("alert");
    await line.waitFor();
    expect(await line.textContent()).toMatch(/^認証初期化エラー: .+/);
    const padding = await page
      .locator("[data-drag-region]")
      .evaluate((element) => [getComputedStyle(element).paddingLeft, getComputedStyle(element).paddingRight]);
    expect(padding).toEqual(["78px", "0px"]);
    expect(pageErrors).toEqual([]);
    await page.close();
  });

  it.each(["guides.html"])("%s is an empty see-through surface", async (name) => {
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
