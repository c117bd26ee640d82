import { describe, expect, it } from "vitest";
import { progressFor, renderReducer, type RenderView } from "./renderProgress";

const event = (status: "running" | "done" | "error", percent: number, extra: Record<string, unknown> = {}) => ({
  type: "event" as const,
  progress: progressFor({ filePath: "p", status, percent, stage: "s", outputPath: "/o.mp4", error: null, ...extra }, "p")!,
});

describe("the render's progress", () => {
  it("never moves back within a run, and a late event after the answer does not reopen it", () => {
    let view: RenderView = renderReducer({ phase: "idle" }, { type: "start" });
    const shown: number[] = [];
    for (const percent of [0, 4, 0, 96, 100]) {
      view = renderReducer(view, event("running", percent));
      if (view.phase === "running") shown.push(view.percent);
    }
    expect(shown).toEqual([0, 4, 4, 96, 100]);
    view = renderReducer(view, { type: "answered", outputPath: "/o.mp4" });
    expect(renderReducer(view, event("running", 50))).toEqual({ phase: "done", outputPath: "/o.mp4" });
    expect(renderReducer(view, { type: "failed", error: "late" })).toEqual({ phase: "done", outputPath: "/o.mp4" });
  });

  it("ends on the error event with the back end's words", () => {
    const view = renderReducer(renderReducer({ phase: "idle" }, { type: "start" }), event("error", 0, { error: "Remotion render failed" }));
    expect(view).toEqual({ phase: "failed", error: "Remotion render failed" });
  });

  it("takes only this package's events", () => {
    expect(progressFor({ filePath: "other", status: "running", percent: 5 }, "p")).toBeUndefined();
    expect(progressFor({ filePath: "p", status: "queued", percent: 5 }, "p")).toBeUndefined();
    expect(progressFor("p", "p")).toBeUndefined();
  });
});
