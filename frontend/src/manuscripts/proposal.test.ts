import { describe, expect, it } from "vitest";
import { proposalLines } from "./ProposalView";

describe("a proposal's changed lines", () => {
  it("marks what was added and removed, and folds long unchanged stretches", () => {
    const same = Array.from({ length: 20 }, (_, i) => `line ${i}`);
    const before = [...same, "old end"].join("\n");
    const after = [...same, "new end"].join("\n");
    const lines = proposalLines(before, after);
    expect(lines.filter((line) => line.kind !== "same").map((line) => `${line.kind}:${line.text}`)).toEqual([
      "removed:old end",
      "added:new end",
    ]);
    expect(lines.filter((line) => line.kind === "same").map((line) => line.text)).toEqual([
      "line 0", "line 1", "line 2", "…", "line 17", "line 18", "line 19",
    ]);
  });
});
