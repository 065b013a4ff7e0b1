import { describe, expect, it } from "vitest";
import { resolveConfig } from "./config";
import { shellBridge } from "./bridge";
import { windowButtonPadding } from "./TitleStrip";

const PAGE = "http://127.0.0.1:4321";

describe("resolveConfig", () => {
  it("falls back to the page's own origin when nothing is injected", () => {
    const config = resolveConfig(undefined, PAGE);
    expect(config.backend).toEqual({
      httpBase: PAGE,
      syncUrl: "ws://127.0.0.1:4321/api/sync",
      healthUrl: `${PAGE}/healthz`,
    });
    expect(config.authUrl).toBe(PAGE);
    expect(config.environment).toBe("production");
    expect(config.windowButtons).toEqual({ side: "none", width: 0 });
    expect(config.label).toBeUndefined();
  });

  it.each([
    ["ws://127.0.0.1:3210", "http://127.0.0.1:3210", "ws://127.0.0.1:3210/api/sync"],
    ["wss://sync.example.com/", "https://sync.example.com", "wss://sync.example.com/api/sync"],
    ["http://localhost:8080", "http://localhost:8080", "ws://localhost:8080/api/sync"],
    ["https://example.com/moradune/?x=1#y", "https://example.com/moradune", "wss://example.com/moradune/api/sync"],
  ])("derives both addresses from backend %s", (backendUrl, httpBase, syncUrl) => {
    const { backend } = resolveConfig({ backendUrl }, PAGE);
    expect(backend).toEqual({ httpBase, syncUrl, healthUrl: `${httpBase}/healthz` });
  });

  it("takes every injected value that is well formed", () => {
    const config = resolveConfig(
      {
        backendUrl: "https://api.example.com",
        authUrl: "https://auth.example.com/",
        releaseBase: "https://releases.example.com/desktop",
        iconBase: "https://icons.example.com",
        environment: "dev",
        windowButtons: { side: "right", width: 96 },
        label: "quick",
      },
      "moradune://app",
    );
    expect(config).toEqual({
      backend: {
        httpBase: "https://api.example.com",
        syncUrl: "wss://api.example.com/api/sync",
        healthUrl: "https://api.example.com/healthz",
      },
      authUrl: "https://auth.example.com",
      releaseBase: "https://releases.example.com/desktop",
      iconBase: "https://icons.example.com",
      environment: "dev",
      windowButtons: { side: "right", width: 96 },
      label: "quick",
    });
  });

  it("replaces malformed values by the fallbacks", () => {
    const config = resolveConfig(
      {
        backendUrl: "javascript:alert(1)",
        authUrl: "not a url",
        environment: "staging",
        windowButtons: { side: "top", width: 80 },
        label: "settings",
      },
      PAGE,
    );
    expect(config.backend?.httpBase).toBe(PAGE);
    expect(config.authUrl).toBe(PAGE);
    expect(config.environment).toBe("production");
    expect(config.windowButtons.side).toBe("none");
    expect(config.label).toBeUndefined();
  });

  it.each([[{ side: "left", width: -1 }], [{ side: "left", width: Number.NaN }], [{ side: "left" }], ["left"]])(
    "ignores window buttons %j",
    (windowButtons) => {
      expect(resolveConfig({ windowButtons }, PAGE).windowButtons).toEqual({ side: "none", width: 0 });
    },
  );

  it("has no addresses when neither the injection nor the page gives one", () => {
    for (const origin of ["moradune://app", "null", undefined]) {
      const config = resolveConfig(null, origin);
      expect(config.backend).toBeNull();
      expect(config.authUrl).toBeNull();
      expect(config.iconBase).toBeNull();
    }
  });

  it("survives injections that are not objects", () => {
    for (const injected of ["x", 1, [], true]) {
      expect(resolveConfig(injected, PAGE).backend?.httpBase).toBe(PAGE);
    }
  });
});

describe("window button room", () => {
  it.each([
    [{ side: "left", width: 78 }, { paddingLeft: 78 }],
    [{ side: "right", width: 104 }, { paddingRight: 104 }],
    [{ side: "none", width: 0 }, {}],
  ] as const)("%j pads %j", (buttons, padding) => {
    expect(windowButtonPadding(buttons)).toEqual(padding);
  });
});

describe("shellBridge", () => {
  const bridge = { invoke: async () => null, op: async () => null, listen: () => () => {}, emit: () => {} };

  it("finds a complete bridge and nothing else", () => {
    expect(shellBridge({ __MORADUNE_SHELL__: bridge })).toBe(bridge);
    expect(shellBridge({})).toBeNull();
    expect(shellBridge({ __MORADUNE_SHELL__: { invoke: bridge.invoke } })).toBeNull();
    expect(shellBridge({ __MORADUNE_SHELL__: "shell" })).toBeNull();
  });
});
