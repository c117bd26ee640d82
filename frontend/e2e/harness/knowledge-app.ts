// A window on the knowledge screen with a workspace inside the asset scope, so previews of
// the workspace's media load as they do in the desktop window.
import fs from "node:fs";
import path from "node:path";
import { openApp, type AppRun, type HeadlessBackend, type TempHome } from "./index";

export interface KnowledgeApp {
  app: AppRun;
  workspace: string;
}

export async function openKnowledge(options: {
  home?: TempHome;
  route?: string;
  seed?: (backend: HeadlessBackend, workspace: string, home: TempHome) => Promise<void>;
} = {}): Promise<KnowledgeApp> {
  let workspace = "";
  const app = await openApp({
    ...(options.home ? { home: options.home } : {}),
    path: `/#/${options.route ?? "knowledge"}`,
    waitFor: '[role="tablist"]',
    before: async (backend, home) => {
      workspace = path.join(home.home, "Documents", "Vantor", "ws");
      fs.mkdirSync(workspace, { recursive: true });
      await backend.invoke("db:save-settings", { workspace_dir: workspace });
      await options.seed?.(backend, workspace, home);
    },
  });
  return { app, workspace };
}

// Until the back end's index build is over, and none waits to begin.
export async function waitForIndex(backend: HeadlessBackend, timeoutMs = 90_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const status = (await backend.invoke("knowledge:get-index-status", {})) as { isBuilding: boolean; pendingCount: number };
    if (!status.isBuilding && status.pendingCount === 0) return;
    if (Date.now() > deadline) throw new Error("the index build did not end");
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}
