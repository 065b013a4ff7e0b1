import { describe, expect, it } from "vitest";
import { runningText } from "./runningText";

describe("runningText", () => {
  it.each([
    [0, "0分"],
    [0.9, "0分"],
    [12, "12分"],
    [59, "59分"],
    [60, "1時間"],
    [65, "1時間5分"],
    [24 * 60 + 1, "24時間1分"],
    [-3, "0分"],
  ])("%d minutes read %s", (minutes, text) => {
    expect(runningText(minutes)).toBe(text);
  });
});
