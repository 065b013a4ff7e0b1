import { renderToStaticMarkup } from "react-dom/server";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { CategoryBadge } from "./CategoryBadge";

describe("CategoryBadge", () => {
  beforeAll(() => vi.stubGlobal("window", { location: { origin: "http://127.0.0.1:47100" } }));
  afterAll(() => vi.unstubAllGlobals());

  it("draws the emoji's picture before the name on the category colour, with readable text", () => {
    const html = renderToStaticMarkup(
      <CategoryBadge category={{ name: "家", color: "#ffffff", emoji: "house" }} testId="badge-home" />,
    );
    expect(html).toContain('data-testid="badge-home"');
    expect(html).toContain("background-color:#ffffff");
    expect(html).toContain("color:#0c0a09");
    expect(html).toMatch(/<img class="category-badge__emoji" src="[^"]+house\.svg"[^>]*>.*家/);
  });

  it("shows the name alone when there is no emoji", () => {
    const html = renderToStaticMarkup(<CategoryBadge category={{ name: "仕事", color: "#1d4ed8" }} />);
    expect(html).not.toContain("category-badge__emoji");
    expect(html).not.toContain("data-testid");
    expect(html).toContain("color:#ffffff");
  });
});
