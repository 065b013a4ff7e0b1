import { describe, expect, it } from "vitest";
import { loadCatalogue, searchCatalogue } from "./catalogue";

const OTHER = "その他";

describe("the emoji catalogue", () => {
  it("holds every name once in ten groups, search words for the first nine and none for その他", async () => {
    const catalogue = await loadCatalogue();
    expect(catalogue.FLUENT_EMOJI_GROUPS.map((group) => group.label)).toEqual([
      "顔・感情", "人・体", "動物・自然", "食べ物", "旅行・場所", "アクティビティ", "もの", "記号", "旗", OTHER,
    ]);
    expect(catalogue.FLUENT_EMOJI_ALL).toHaveLength(3126);
    expect(new Set(catalogue.FLUENT_EMOJI_ALL).size).toBe(3126);
    const other = catalogue.FLUENT_EMOJI_GROUPS[9]?.names ?? [];
    expect(other).toEqual([...other].sort());
    expect(other.filter((name) => /-(light|medium-light|medium|medium-dark|dark)$/.test(name))).toHaveLength(1535);
    const named = catalogue.FLUENT_EMOJI_GROUPS.slice(0, 9).flatMap((group) => group.names);
    expect(Object.keys(catalogue.FLUENT_EMOJI_KW).sort()).toEqual([...named].sort());
    for (const text of Object.values(catalogue.FLUENT_EMOJI_KW)) {
      expect(text).toMatch(/^\S+(?: \S+){1,11}$/);
    }
    expect(catalogue.FLUENT_EMOJI_KW["alarm-clock"]).toBe("目覚まし時計 アラーム 時計 時間 目覚まし");
    expect(await loadCatalogue()).toBe(catalogue);
  });
});

describe("searchCatalogue", () => {
  it("finds names by their English words and by their Japanese search words, in catalogue order", async () => {
    const catalogue = await loadCatalogue();
    const byName = searchCatalogue(catalogue, "  Calendar ");
    expect(byName).toEqual(expect.arrayContaining(["calendar", "spiral-calendar"]));
    const all = catalogue.FLUENT_EMOJI_ALL;
    expect(byName).toEqual([...byName].sort((a, b) => all.indexOf(a) - all.indexOf(b)));
    expect(searchCatalogue(catalogue, "カレンダー")).toEqual(expect.arrayContaining(["calendar", "spiral-calendar"]));
    expect(searchCatalogue(catalogue, "UFO")).toContain("alien");
    expect(searchCatalogue(catalogue, "   ")).toEqual([]);
    expect(searchCatalogue(catalogue, "no emoji is called this")).toEqual([]);
  });

  it("finds names of その他, which have no search words, by their names", async () => {
    const catalogue = await loadCatalogue();
    const found = searchCatalogue(catalogue, "oclock");
    expect(found).toContain("eight-oclock");
    expect(found.every((name) => catalogue.FLUENT_EMOJI_GROUPS[9]?.names.includes(name))).toBe(true);
    expect(searchCatalogue(catalogue, "waving-hand-medium-dark")).toEqual(["waving-hand-medium-dark"]);
  });
});
