import { describe, expect, it } from "vitest";
import { iconSvg, isSafeSvg, svgDataAddress, svgFromDataAddress } from "./svgText";

describe("isSafeSvg", () => {
  it.each([
    ['<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0"/></svg>', true],
    ['  \n<SVG width="32"></SVG>', true],
    ['<svg><g fill="none" data-one="1"/></svg>', true],
    ['<svg><text>a person=thing</text></svg>', true],
    ["", false],
    ['<?xml version="1.0"?><svg/>', false],
    ["<div><svg/></div>", false],
    ["<svg><script>alert(1)</script></svg>", false],
    ["<svg><ScRiPt href='x'/></svg>", false],
    ['<svg onload="alert(1)"/>', false],
    ['<svg><g\tONCLICK = "x"/></svg>', false],
    ["<svg><a\nonfocus='x'/></svg>", false],
  ])("%j → %s", (text, safe) => {
    expect(isSafeSvg(text)).toBe(safe);
  });
});

describe("iconSvg", () => {
  const set = {
    width: 32,
    height: 32,
    icons: {
      "backhand-index-pointing-left": { body: "<path/>" },
      tall: { body: "<rect/>", width: 20, height: 40 },
    },
    aliases: {
      "backhand-index-pointing-right": { parent: "backhand-index-pointing-left", hFlip: true },
      "tall-turned": { parent: "tall", rotate: 1 },
      "both-flips": { parent: "backhand-index-pointing-left", hFlip: true, vFlip: true },
      loop: { parent: "loop" },
    },
  };

  it("builds the SVG root with width, height and view box around the body", () => {
    expect(iconSvg(set, "tall")).toBe(
      '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="40" viewBox="0 0 20 40"><rect/></svg>',
    );
    expect(iconSvg({ icons: { a: { body: "<g/>" } } }, "a")).toContain('width="32" height="32" viewBox="0 0 32 32"');
  });

  it("draws an alias as its parent with the alias's own flips and turns", () => {
    expect(iconSvg(set, "backhand-index-pointing-right")).toContain('<g transform="translate(32 0) scale(-1 1)"><path/></g>');
    const turned = iconSvg(set, "tall-turned");
    expect(turned).toContain('width="40" height="20" viewBox="0 0 40 20"');
    expect(turned).toContain('<g transform="rotate(90 20 20)"><rect/></g>');
    expect(iconSvg(set, "both-flips")).toContain('transform="rotate(180 16 16)"');
  });

  it("has nothing for unknown names, broken aliases and names from the prototype", () => {
    expect(iconSvg(set, "nope")).toBeUndefined();
    expect(iconSvg(set, "loop")).toBeUndefined();
    expect(iconSvg(set, "constructor")).toBeUndefined();
    expect(iconSvg({ icons: { a: { body: 7 } } } as never, "a")).toBeUndefined();
  });
});

describe("data addresses", () => {
  it("carry the UTF-8 bytes of the text and give them back", () => {
    const text = '<svg><text>カレンダー ✓</text></svg>';
    const address = svgDataAddress(text);
    expect(address.startsWith("data:image/svg+xml;base64,")).toBe(true);
    expect(svgFromDataAddress(address)).toBe(text);
    expect(svgFromDataAddress("data:image/svg+xml;base64,***")).toBeUndefined();
    expect(svgFromDataAddress("https://example.com/a.svg")).toBeUndefined();
  });
});
