// The categories' order while a row is dragged, and the list the reorder shows before the backend answers.

import type { Category, Id } from "../../domain/records";

/** `dragged` moved to the place `target` holds in `order`; the order unchanged when either is missing. */
export function movedTo(order: readonly Id[], dragged: Id, target: Id): Id[] {
  const from = order.indexOf(dragged);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return [...order];
  const next = order.filter((id) => id !== dragged);
  next.splice(to, 0, dragged);
  return next;
}

export function sameOrder(a: readonly Id[], b: readonly Id[]): boolean {
  return a.length === b.length && a.every((id, index) => id === b[index]);
}

/** The categories in the order of `ids`, followed by any that `ids` misses in their previous order. */
export function inOrder(categories: readonly Category[], ids: readonly Id[]): Category[] {
  const byId = new Map(categories.map((category) => [category._id, category]));
  const placed = ids.flatMap((id) => {
    const category = byId.get(id);
    if (!category) return [];
    byId.delete(id);
    return [category];
  });
  return [...placed, ...categories.filter((category) => byId.has(category._id))];
}
