import type { Readiness } from "../ipc/readiness";
import { settingText, type Settings } from "../ipc/settings";

// First start is for a window that cannot chat yet: no workspace folder, or no model
// route that is ready.
export function setupNeeded(settings: Settings | undefined, readiness: Readiness | undefined): boolean {
  if (settings && settingText(settings, "workspace_dir") === "") return true;
  return readiness !== undefined && !readiness.ready;
}
