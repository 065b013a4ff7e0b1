export { effectiveInterval, expandOccurrences, nextOccurrenceAfter, type Occurrence, type OccurrenceRule } from "./occurrences";
export { zonedWallTimeToEpoch } from "./zonedTime";
