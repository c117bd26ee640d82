import { describe, expect, it } from "vitest";
import type { Readiness } from "../ipc/readiness";
import { setupNeeded } from "./setupNeeded";

const ready = { ready: true } as Readiness;
const notReady = { ready: false, reason: "missing_source" } as Readiness;

describe("first start opens", () => {
  it.each([
    ["with a folder and a ready model: no", { workspace_dir: "/w" }, ready, false],
    ["without a folder", { workspace_dir: "" }, ready, true],
    ["with a folder of blanks", { workspace_dir: "  " }, ready, true],
    ["with the key missing altogether", {}, ready, true],
    ["when the model is not ready", { workspace_dir: "/w" }, notReady, true],
    ["while nothing is known yet: no", undefined, undefined, false],
  ])("%s", (_name, settings, readiness, expected) => {
    expect(setupNeeded(settings, readiness)).toBe(expected);
  });
});
