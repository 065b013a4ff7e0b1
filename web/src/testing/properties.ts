// The property tests' common frame: how many random cases, how long they may take, and the
// figure line `make test` prints. Test code only (it reads the environment and writes files).
import { appendFileSync } from "node:fs";
import { join } from "node:path";
import fc from "fast-check";
import { afterAll } from "vitest";

// A few hundred cases per property in the unit run; the soak run asks for many more.
const askedRuns = Number(process.env.MORADUNE_PROPERTY_RUNS);
export const PROPERTY_RUNS = Number.isInteger(askedRuns) && askedRuns > 0 ? askedRuns : 200;
// Generous for a slow, loaded machine; it grows with the runs asked for.
export const PROPERTY_TIMEOUT_MS = 120_000 + PROPERTY_RUNS * 50;

/**
 * A checker for one file's properties. After the file, one line "SUBJECT: N properties held
 * over RUNS CASES each" goes to the figures, when `make test` collects them.
 */
export function propertyChecker(subject: string, cases: string) {
  let held = 0;
  afterAll(() => {
    const dir = process.env.MORADUNE_FIGURES_DIR;
    if (dir && held > 0) {
      const line = `${subject}: ${held} properties held over ${PROPERTY_RUNS.toLocaleString("en-US")} ${cases} each\n`;
      appendFileSync(join(dir, "properties.txt"), line);
    }
  });
  return function check<T>(arbitrary: fc.Arbitrary<T>, predicate: (value: T) => void): void {
    fc.assert(fc.property(arbitrary, predicate), { numRuns: PROPERTY_RUNS });
    held++;
  };
}
