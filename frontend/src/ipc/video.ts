// The channels of a video package's editor: its editor project and undo history,
// markers, subtitles, scene and render. Every change answers the package state; the
// editor reads the project again after the changes the back end makes itself.
import { invoke } from "./core";
import type { JsonObject } from "./json";
import { versioned } from "./manuscripts";

export interface PackageState {
  manifest?: { title?: unknown; packageKind?: unknown };
  remotion?: unknown;
  editorProject?: unknown;
  [key: string]: unknown;
}

export interface StateAnswer {
  state: PackageState;
  success: true;
}

export interface EditorRuntimeState {
  canUndo: boolean;
  canRedo: boolean;
  playheadSeconds: number;
  [key: string]: unknown;
}

export interface RenderProgress {
  filePath: string;
  status: "running" | "done" | "error";
  percent: number;
  stage: string;
  outputPath: string;
  error: string | null;
}

export interface MediaAssetRecord {
  id: string;
  title?: string | null;
  mimeType?: string | null;
  absolutePath?: string | null;
  relativePath?: string | null;
  thumbnailUrl?: string | null;
  [key: string]: unknown;
}

export const kRenderProgressEvent = "manuscripts:render-progress";

// "version" names the stored project: a save over it names it, so a project changed
// since (in another window, or by a marker added there) is never replaced unseen.
export function getEditorProject(filePath: string): Promise<{ project: JsonObject; state: PackageState; version?: string }> {
  return invoke("manuscripts:get-editor-project", { filePath });
}

// A save naming the version it replaces is a ManuscriptConflict, carrying the stored
// project as text and its version, when the project changed since.
export function saveEditorProject(filePath: string, project: JsonObject, baseVersion?: string): Promise<StateAnswer & { version?: string }> {
  const payload: Record<string, unknown> = { filePath, project };
  if (baseVersion) payload.baseVersion = baseVersion;
  return versioned(
    baseVersion,
    () => invoke("manuscripts:save-editor-project", payload),
    async () => {
      const now = await getEditorProject(filePath);
      return { content: projectText(now.project), version: now.version };
    },
  );
}

// A project as the conflict view shows it: the JSON as the package file holds it.
export function projectText(project: JsonObject): string {
  return JSON.stringify(project, null, 2);
}

export function undoEditorProject(filePath: string): Promise<StateAnswer> {
  return invoke("manuscripts:undo-editor-project", { filePath });
}

export function redoEditorProject(filePath: string): Promise<StateAnswer> {
  return invoke("manuscripts:redo-editor-project", { filePath });
}

export async function getEditorRuntimeState(filePath: string): Promise<EditorRuntimeState> {
  const answer = await invoke("manuscripts:get-editor-runtime-state", { filePath });
  return answer.state;
}

export function addMarker(filePath: string, marker: { frame: number; label?: string; color?: string }): Promise<StateAnswer> {
  return invoke("manuscripts:add-editor-project-marker", { filePath, ...marker });
}

export function updateMarker(filePath: string, markerId: string, change: { frame?: number; label?: string; color?: string }): Promise<StateAnswer> {
  return invoke("manuscripts:update-editor-project-marker", { filePath, markerId, ...change });
}

export function deleteMarker(filePath: string, markerId: string): Promise<StateAnswer> {
  return invoke("manuscripts:delete-editor-project-marker", { filePath, markerId });
}

export function transcribeSubtitles(filePath: string, clipId: string): Promise<StateAnswer & { subtitleCount: number; subtitleFile: string }> {
  return invoke("manuscripts:transcribe-package-subtitles", { filePath, clipId });
}

// Naming the version of the scene shown ("remotionVersion" of its state), a save made
// on a scene another window changed since is refused and writes nothing.
// The refusal is a ManuscriptConflict carrying the stored scene as text and its version.
export function saveScene(filePath: string, scene: JsonObject, baseVersion?: string): Promise<StateAnswer> {
  return versioned(
    baseVersion,
    () => invoke("manuscripts:save-remotion-scene", baseVersion ? { filePath, scene, baseVersion } : { filePath, scene }),
    async () => {
      const { state } = await getEditorProject(filePath);
      const version = state.remotionVersion;
      return { content: JSON.stringify(state.remotion ?? {}), version: typeof version === "string" ? version : undefined };
    },
  );
}

export function renderVideo(
  filePath: string,
  options: { renderMode: "full" | "motion-layer"; resolutionPreset: "source" | "1080p" | "720p" },
): Promise<StateAnswer & { outputPath: string }> {
  return invoke("manuscripts:render-remotion-video", { filePath, ...options });
}

// One page of the media library, newest first; `cursor` is the previous page's. A large
// library is never sent whole for the editor's panel.
export async function listMediaAssets(cursor?: string | null, limit = 200): Promise<{ assets: MediaAssetRecord[]; nextCursor: string | null }> {
  const answer = await invoke("media:list", { limit, ...(cursor ? { cursor } : {}) });
  return {
    assets: Array.isArray(answer.assets) ? (answer.assets as MediaAssetRecord[]) : [],
    nextCursor: typeof answer.nextCursor === "string" && answer.nextCursor ? answer.nextCursor : null,
  };
}

// Hands the finished file to the system's opener (the user's own video player).
export function openInSystem(path: string): Promise<{ success: true; path: string }> {
  return invoke("app:open-path", { path });
}
