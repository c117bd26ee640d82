// Video packages for the editor's tests: a workspace inside the asset scope (so the page
// may show its files), a short test clip made by ffmpeg, and a video package with that
// clip in the media library, all made through the back end's own channels.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import type { HeadlessBackend, TempHome } from "./backend";

export interface VideoWorkspace {
  workspace: string;
  manuscripts: string;
  clip: string;
}

// The workspace lies under Documents/Vantor, which the window's asset scope serves.
export function videoWorkspacePaths(home: TempHome): VideoWorkspace {
  const workspace = path.join(home.home, "Documents", "Vantor", "work");
  return { workspace, manuscripts: path.join(workspace, "manuscripts"), clip: path.join(home.root, "clip.mp4") };
}

// A test picture with a tone, `seconds` long, 320×180 at 25 frames per second.
export function makeTestClip(file: string, seconds = 3): void {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync(
    "ffmpeg",
    ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
      "-t", String(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
}

// Points the back end at the workspace, creates the video package `name` and puts the
// clip into the media library through the package; answers the library asset's id.
export async function seedVideoPackage(backend: HeadlessBackend, home: TempHome, name: string, options: { clipSeconds?: number } = {}): Promise<string> {
  const paths = videoWorkspacePaths(home);
  fs.mkdirSync(paths.workspace, { recursive: true });
  if (!fs.existsSync(paths.clip)) makeTestClip(paths.clip, options.clipSeconds ?? 3);
  await backend.invoke("db:save-settings", { workspace_dir: paths.workspace });
  await backend.invoke("manuscripts:create-file", { parentPath: "", name, kind: "video", title: name });
  const attached = (await backend.invoke("manuscripts:attach-package-file", { filePath: name, sourcePath: paths.clip })) as { asset: { id: string } };
  return attached.asset.id;
}

export function readEditorProject(home: TempHome, name: string): { items: Record<string, unknown>[] } {
  const file = path.join(videoWorkspacePaths(home).manuscripts, name, "editor.project.json");
  return JSON.parse(fs.readFileSync(file, "utf8")) as { items: Record<string, unknown>[] };
}

export const editorAddress = (name: string) => `/#/manuscripts?video=${encodeURIComponent(name)}`;
