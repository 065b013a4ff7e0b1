// The documents run on Linux desktops: no text a user reads may name the Mac, its keys or its
// disk images, and sign-in has one name. Scanning the sources catches a text brought back with
// a copied component, which no single screen test would notice.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const SOURCES = join(__dirname, "..");
// The feedback form reports the browser's platform as the user agent names it.
const PLATFORM_DETECTION = new Set(["planner/feedback/feedbackRules.ts"]);

const FORBIDDEN: [string, RegExp][] = [
  ["a Mac modifier symbol", /[⌘⌥⌃⇧]/u],
  ["an Apple platform", /\bMac\b|Mac(?=[^a-zA-Z])|macOS|iPhone|iPad/u],
  ["a disk image", /DMG|ディスクイメージ/u],
  ["the other word for sign-in", /サインイン/u],
  ["Apple's permission", /アクセシビリティ/u],
];

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx|html|css)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

/** String literals and JSX text, the parts of a source a user can read; comments are left out. */
function userTexts(source: string): string {
  const withoutComments = source.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`])\/\/.*$/gm, "$1");
  const literals = withoutComments.match(/"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`(?:[^`\\]|\\.)*`/g) ?? [];
  const jsxText = withoutComments.match(/>[^<>{}]+</g) ?? [];
  return [...literals, ...jsxText].join("\n");
}

describe("the documents' wording", () => {
  const files = sourceFiles(SOURCES)
    .map((path) => relative(SOURCES, path))
    .filter((path) => !PLATFORM_DETECTION.has(path));

  it.each(FORBIDDEN)("no user text names %s", (_what, pattern) => {
    const offending = files.filter((path) => pattern.test(userTexts(readFileSync(join(SOURCES, path), "utf8"))));
    expect(offending).toEqual([]);
  });

  it("reads string literals and JSX text, not comments", () => {
    const texts = userTexts('// ⌘ in a comment\n<p>⌥Spaceで追加</p>;\nconst t = "MacとiPhone";');
    expect(texts).toContain("⌥Spaceで追加");
    expect(texts).toContain("MacとiPhone");
    expect(texts).not.toContain("⌘");
  });
});
