// What the video editor's panels do to the open package, in the words of the screen:
// each edit changes the shown project through the store (which saves it), and each
// change the back end makes itself (markers, transcription, the scene) goes through the
// store's run, which reads the project again after it.
import { useMemo } from "react";
import * as video from "../ipc/video";
import type { EditorStore } from "./editorStore";
import {
  addLibraryClip,
  addSubtitle,
  addTrack,
  assetsOf,
  deleteItem,
  deleteTrack,
  fpsOf,
  itemsOf,
  libraryKind,
  markersOf,
  moveItem,
  setItemText,
  setItemTiming,
  splitItem,
  tracksOf,
  trimItem,
  type Asset,
  type JsonObject,
  type LibraryAsset,
  type TrackKind,
} from "./project";

// A page of the media library's files a clip can be made of, each with the kind of track
// it goes on; `cursor` is the previous page's.
export async function loadLibrary(cursor?: string | null): Promise<{ assets: LibraryAsset[]; nextCursor: string | null }> {
  const page = await video.listMediaAssets(cursor);
  const assets = page.assets
    .filter((record) => typeof record.id === "string" && record.id)
    .map((record) => {
      const path = typeof record.absolutePath === "string" ? record.absolutePath : undefined;
      const mimeType = typeof record.mimeType === "string" ? record.mimeType : undefined;
      return { id: record.id, title: typeof record.title === "string" && record.title ? record.title : record.id, mimeType, path, kind: libraryKind(mimeType, path) };
    });
  return { assets, nextCursor: page.nextCursor };
}

// The project as the panels read it, worked out once per change of the project.
export function useProjectView(project: JsonObject | undefined) {
  return useMemo(() => {
    const tracks = project ? tracksOf(project) : [];
    const items = project ? itemsOf(project) : [];
    const used = new Set(items.map((item) => item.trackId));
    return {
      tracks,
      items,
      assets: project ? assetsOf(project) : new Map<string, Asset>(),
      markers: project ? markersOf(project) : [],
      fps: project ? fpsOf(project) : 30,
      // Tracks with no clip, the only ones that may be deleted.
      emptyTracks: new Set(tracks.filter((track) => !used.has(track.id)).map((track) => track.id)),
    };
  }, [project]);
}

export type ProjectView = ReturnType<typeof useProjectView>;

export function editorActions(store: EditorStore) {
  const path = store.path;
  return {
    move: (id: string, fromMs: number, trackId?: string) => store.edit((p) => moveItem(p, id, fromMs, trackId)),
    trim: (id: string, edge: "start" | "end", deltaMs: number) => store.edit((p) => trimItem(p, id, edge, deltaMs)),
    remove: (id: string) => store.edit((p) => deleteItem(p, id)),
    split: (id: string, atMs: number) => store.edit((p) => splitItem(p, id, atMs).project),
    setTiming: (id: string, timing: { fromMs?: number; durationMs?: number; trimInMs?: number }) =>
      store.edit((p) => setItemTiming(p, id, timing)),
    setText: (id: string, value: string) => store.edit((p) => setItemText(p, id, value)),
    addTrack: (kind: TrackKind) => store.edit((p) => addTrack(p, kind).project),
    deleteTrack: (trackId: string) => store.edit((p) => deleteTrack(p, trackId)),
    addSubtitle: (atMs: number, text: string) => store.edit((p) => addSubtitle(p, atMs, text).project),
    // Answers the new clip's id, so the screen can select it; none when no edit was taken.
    addClip(asset: LibraryAsset): string | undefined {
      let added: string | undefined;
      store.edit((p) => {
        const result = addLibraryClip(p, asset);
        added = result.itemId;
        return result.project;
      });
      return added;
    },
    addMarker: (frame: number, label: string) => store.run(() => video.addMarker(path, { frame, ...(label ? { label } : {}) })),
    renameMarker: (id: string, label: string) => store.run(() => video.updateMarker(path, id, { label })),
    deleteMarker: (id: string) => store.run(() => video.deleteMarker(path, id)),
    // Answers how many subtitles the transcription wrote; none when it failed.
    async transcribe(clipId: string): Promise<number | undefined> {
      return (await store.run(() => video.transcribeSubtitles(path, clipId)))?.subtitleCount;
    },
    // Names the version of the scene the patch was made on, so a scene another window
    // changed since is not replaced: that save answers the conflict.
    saveScene: (patch: JsonObject, baseVersion: string | undefined) => store.changeState(() => video.saveScene(path, patch, baseVersion)),
    // Reads the stored scene again (the user took the other writer's).
    reloadScene: async () => {
      await store.changeState(() => video.getEditorProject(path));
    },
  };
}

export type EditorActions = ReturnType<typeof editorActions>;
