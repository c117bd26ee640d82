// What the render panel shows of one export. The progress events and the channel's
// answer travel by different roads, so either may arrive first: once a run has ended,
// a late "running" event does not bring it back, and within a run the bar never moves
// backwards when the script restarts its count for a new stage.
import type { RenderProgress } from "../ipc/video";

export type RenderView =
  | { phase: "idle" }
  | { phase: "running"; percent: number; stage: string; outputPath: string | undefined }
  | { phase: "done"; outputPath: string }
  // The render's own words from its progress, or the failed call's reason kept as it came
  // so the panel words it in the page's language when shown.
  | { phase: "failed"; error: string | { reason: unknown } };

export type RenderAction =
  | { type: "start" }
  | { type: "event"; progress: RenderProgress }
  | { type: "answered"; outputPath: string }
  | { type: "failed"; error: string | { reason: unknown } };

export function renderReducer(view: RenderView, action: RenderAction): RenderView {
  switch (action.type) {
    case "start":
      return { phase: "running", percent: 0, stage: "", outputPath: undefined };
    case "answered":
      return { phase: "done", outputPath: action.outputPath };
    case "failed":
      return view.phase === "done" ? view : { phase: "failed", error: action.error };
    case "event": {
      const progress = action.progress;
      if (view.phase !== "running") return view;
      if (progress.status === "done") return { phase: "done", outputPath: progress.outputPath || view.outputPath || "" };
      if (progress.status === "error") return { phase: "failed", error: progress.error || progress.stage };
      const percent = Math.min(100, Math.max(view.percent, Number.isFinite(progress.percent) ? progress.percent : 0));
      return { phase: "running", percent, stage: progress.stage || view.stage, outputPath: progress.outputPath || view.outputPath };
    }
  }
}

// A progress payload this package's panel should take, or undefined.
export function progressFor(payload: unknown, filePath: string): RenderProgress | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const record = payload as Record<string, unknown>;
  if (record.filePath !== filePath) return undefined;
  const status = record.status;
  if (status !== "running" && status !== "done" && status !== "error") return undefined;
  return {
    filePath,
    status,
    percent: typeof record.percent === "number" ? record.percent : 0,
    stage: typeof record.stage === "string" ? record.stage : "",
    outputPath: typeof record.outputPath === "string" ? record.outputPath : "",
    error: typeof record.error === "string" ? record.error : null,
  };
}
