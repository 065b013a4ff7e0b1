import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { ColourPicker } from "./ColourPicker";

const render = (value: string) => renderToStaticMarkup(<ColourPicker value={value} onChange={() => {}} />);
const pressedFamily = (html: string) => /aria-pressed="true"[^>]*>(?:<span[^>]*><\/span>)?([^<]+)<\/button>/.exec(html)?.[1];

describe("the colour picker", () => {
  it("opens on the family of the value with that shade marked", () => {
    const html = render("#0D9488");
    expect(pressedFamily(html)).toBe("ティール");
    expect(html.match(/is-current/g)).toHaveLength(1);
    expect(html).toMatch(/is-current"[^>]*aria-label="#0d9488"/);
  });

  it("opens a colour outside the palette on レッド with no shade marked", () => {
    const html = render("#94a3b8");
    expect(pressedFamily(html)).toBe("レッド");
    expect(html).toContain('aria-label="#fca5a5"');
    expect(html).not.toContain("is-current");
  });
});
