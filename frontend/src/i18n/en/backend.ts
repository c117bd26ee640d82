import type { backend as zh } from "../zh-CN/backend";

export const backend: Record<keyof typeof zh, string> = {
  "backend.lane.discovery": "File discovery",
  "backend.lane.canonical_parse": "Content parsing",
  "backend.lane.text_index": "Text index",
  "backend.lane.citation_anchor": "Citation anchors",
  "backend.lane.visual_index": "Visual index",
  "backend.lane.retry_queue": "Retry queue",
  "backend.toolCall": "Interactive tool call: {name}",
  "backend.memory.notRunYet": "Memory maintenance has not run yet.",
  "backend.diagnostics.uncleanShutdown": "The previous session did not shut down cleanly",
  "backend.diagnostics.panic": "The app crashed the last time it ran",
  "backend.report.trigger.startup_recovery": "Found at start-up",
  "backend.report.trigger.user_feedback": "Feedback",
  "backend.report.trigger.panic": "Crash",
  "backend.report.status.pending": "Pending",
  "backend.report.status.uploaded": "Uploaded",
  "backend.kestrix.runnerIdle": "The Kestrix runner is idle.",
  "backend.manuscripts.outsideRoot": "The path is outside the manuscripts folder",
  "backend.manuscripts.notPackage": "This is not a manuscript package",
  "backend.manuscripts.exportNotAllowed": "Export to this path is not allowed: {path}",
};
