import { Suspense } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { deferredPart } from "./deferredPart";

function Greeting({ name }: { name: string }) {
  return <p>こんにちは {name}</p>;
}

const shown = (element: React.ReactNode) => renderToStaticMarkup(<Suspense fallback="(loading)">{element}</Suspense>);

describe("deferredPart", () => {
  it("suspends until its chunk is in, then renders at once with its props, loading the chunk only once", async () => {
    const load = vi.fn(() => Promise.resolve(Greeting));
    const Part = deferredPart(load);
    expect(shown(<Part name="花子" />)).toBe("(loading)");
    await Part.preload();
    expect(shown(<Part name="花子" />)).toBe("<p>こんにちは 花子</p>");
    await Part.preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("tries the load again after one that failed", async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error("chunk missing")).mockResolvedValue(Greeting);
    const Part = deferredPart<{ name: string }>(load);
    await expect(Part.preload()).rejects.toThrow("chunk missing");
    await Part.preload();
    expect(shown(<Part name="太郎" />)).toBe("<p>こんにちは 太郎</p>");
    expect(load).toHaveBeenCalledTimes(2);
  });
});
