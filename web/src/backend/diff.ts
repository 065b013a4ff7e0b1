// A record list brought up to date by the server's differences (docs/protocol.md): drop the
// removed ids, replace the changed records in place, insert the added ones at their index.

import type { JsonValue, ListDiff } from "./protocol";

export function applyDiff(list: readonly JsonValue[], diff: ListDiff): JsonValue[] {
  const removed = new Set(diff.removed);
  const changed = new Map(diff.changed.map((record) => [record._id, record]));
  const out: JsonValue[] = [];
  for (const item of list) {
    const id = (item as { _id: string })._id;
    if (removed.has(id)) continue;
    out.push(changed.get(id) ?? item);
  }
  for (const { index, value } of diff.added) {
    if (index > out.length) throw new Error(`a difference inserts at ${index} past the end (${out.length})`);
    out.splice(index, 0, value);
  }
  return out;
}
