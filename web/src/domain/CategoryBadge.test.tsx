import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { CategoryBadge } from "./CategoryBadge";

describe("CategoryBadge", () => {
  it("shows the emoji before the name on the category colour, with readable text", () => {
    const html = renderToStaticMarkup(
      <CategoryBadge category={{ name: "家", color: "#ffffff", emoji: "house" }} testId="badge-home" />,
    );
    expect(html).toContain('data-testid="badge-home"');
    expect(html).toContain("background-color:#ffffff");
    expect(html).toContain("color:#1c1917");
    expect(html.indexOf("house")).toBeLessThan(html.indexOf("家"));
  });

  it("shows the name alone when there is no emoji", () => {
    const html = renderToStaticMarkup(<CategoryBadge category={{ name: "仕事", color: "#1d4ed8" }} />);
    expect(html).not.toContain("category-badge__emoji");
    expect(html).not.toContain("data-testid");
    expect(html).toContain("color:#ffffff");
  });
});
