// A media library of two thousand and two assets for the gallery's tests: pictures of
// many colours, a video and a voice clip made by the real ffmpeg, some tagged "spring",
// listed in the media catalogue of a workspace inside the asset scope (so both the
// harness page and the desktop window may show their files), and a manuscript to
// insert into.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import type { HeadlessBackend, TempHome } from "./backend";
import { solidPng } from "./png";
import { makeTestClip } from "./video-fixture";

export const kPictures = 2000;
export const kAssets = kPictures + 2;
export const kTagged = 300;
export const kManuscript = "Spring trip.md";
export const kVideoTitle = "Launch teaser";
export const kVoiceTitle = "Intro voice-over";

export interface GalleryWorkspace {
  workspace: string;
  media: string;
}

export const pictureTitle = (n: number) => `Picture ${String(n).padStart(4, "0")}`;

export function galleryPaths(home: TempHome): GalleryWorkspace {
  const workspace = path.join(home.home, "Documents", "Vantor", "gallery");
  return { workspace, media: path.join(workspace, "media") };
}

export async function seedGallery(backend: HeadlessBackend, home: TempHome): Promise<GalleryWorkspace> {
  const paths = galleryPaths(home);
  const imports = path.join(paths.media, "imports");
  fs.mkdirSync(imports, { recursive: true });
  const assets: Record<string, unknown>[] = [];
  const base = Date.parse("2026-06-01T00:00:00Z");
  const stamp = (minutes: number) => new Date(base + minutes * 60_000).toISOString();
  for (let n = 1; n <= kPictures; n++) {
    const file = path.join(imports, `picture-${n}.png`);
    fs.writeFileSync(file, solidPng(96, 64, [(n * 37) % 256, (n * 91) % 256, (n * 53) % 256]));
    assets.push({
      id: `media-picture-${n}`, source: n % 2 ? "generated" : "imported", title: pictureTitle(n), mimeType: "image/png",
      relativePath: `imports/picture-${n}.png`, projectId: n <= kTagged ? "spring" : null,
      createdAt: stamp(n), updatedAt: stamp(n), exists: true,
    });
  }
  const video = path.join(imports, "teaser.mp4");
  makeTestClip(video, 3);
  assets.push({ id: "media-video", source: "generated", title: kVideoTitle, mimeType: "video/mp4", relativePath: "imports/teaser.mp4",
    createdAt: stamp(kPictures + 2), updatedAt: stamp(kPictures + 2), exists: true });
  const voice = path.join(imports, "voice.mp3");
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:duration=5", "-af", "volume='if(lt(t,2.5),1,0.3)':eval=frame", voice]);
  assets.push({ id: "media-voice", source: "generated", title: kVoiceTitle, mimeType: "audio/mpeg", relativePath: "imports/voice.mp3",
    createdAt: stamp(kPictures + 1), updatedAt: stamp(kPictures + 1), exists: true });
  fs.writeFileSync(path.join(paths.media, "catalog.json"), JSON.stringify({ assets, version: 1 }));
  await backend.invoke("db:save-settings", { workspace_dir: paths.workspace });
  await backend.invoke("manuscripts:create-file", { parentPath: "", name: kManuscript, content: "# Spring trip\n\nDay one.\n" });
  return paths;
}
