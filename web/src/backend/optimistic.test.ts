import { describe, expect, it } from "vitest";
import { OptimisticLayers } from "./optimistic";
import type { JsonValue } from "./protocol";
import { queryKey } from "./values";

const LIST = queryKey("tasks.list", {});

function server(list: JsonValue): Map<string, JsonValue> {
  return new Map([[LIST, list]]);
}

function appending(title: string) {
  return (store: import("./optimistic").LocalStore) => {
    const current = store.getQuery("tasks.list");
    if (Array.isArray(current)) store.setQuery("tasks.list", {}, [...current, title]);
  };
}

describe("optimistic layers", () => {
  it("stack in order over every new server answer until their commit version has arrived", () => {
    const layers = new OptimisticLayers();
    layers.add(1, appending("one"));
    layers.add(2, appending("two"));
    expect(layers.apply(server([])).get(LIST)).toEqual(["one", "two"]);

    // Re-applied over a newer server answer.
    expect(layers.apply(server(["zero"])).get(LIST)).toEqual(["zero", "one", "two"]);

    // Mutation 1 committed at version 5, but the client has only seen version 4: it stays.
    expect(layers.committed(1, 5, 4)).toBe(false);
    layers.transitionArrived(4);
    expect(layers.apply(server(["zero"])).get(LIST)).toEqual(["zero", "one", "two"]);

    // Version 5 carries the server's own "one": the layer goes, the later one stays on top.
    layers.transitionArrived(5);
    expect(layers.apply(server(["zero", "one"])).get(LIST)).toEqual(["zero", "one", "two"]);
    expect(layers.size).toBe(1);

    // A result arriving after its transition drops the layer at once.
    expect(layers.committed(2, 6, 7)).toBe(true);
    expect(layers.size).toBe(0);
  });

  it("undoes a failed mutation's change and keeps the others", () => {
    const layers = new OptimisticLayers();
    layers.add(1, appending("one"));
    layers.add(2, appending("two"));
    expect(layers.remove(1)).toBe(true);
    expect(layers.apply(server([])).get(LIST)).toEqual(["two"]);
    expect(layers.remove(1)).toBe(false);
  });

  it("lets a faulty rule lose only its own change, and undefined clears an answer", () => {
    const layers = new OptimisticLayers();
    layers.add(1, () => {
      throw new Error("bug");
    });
    layers.add(2, (store) => store.setQuery("tasks.get", { id: "a" }, { _id: "a" }));
    layers.add(3, (store) => store.setQuery("tasks.list", {}, undefined));
    const original = console.error;
    console.error = () => {};
    const views = layers.apply(server(["x"]));
    console.error = original;
    expect(views.get(queryKey("tasks.get", { id: "a" }))).toEqual({ _id: "a" });
    expect(views.has(LIST)).toBe(false);
  });
});
