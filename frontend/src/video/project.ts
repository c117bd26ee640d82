// The editor project of a video package as the timeline works on it, and the edits the
// user makes to it. Every edit is a pure function from one project to the next, so the
// screen can show the change at once and save the whole document afterwards; the back
// end keeps the undo history of those saves.
//
// The document is read leniently: it was written by this editor, by the agent's tools
// or by hand, so every field is checked before use and unknown fields are kept as they
// are, so a save never drops what another writer put there.

import type { Json, JsonObject } from "../ipc/json";

export type { Json, JsonObject };

export type TrackKind = "video" | "audio" | "subtitle" | "text" | "motion";

export interface Track {
  id: string;
  kind: TrackKind;
  order: number;
  raw: JsonObject;
}

export interface Item {
  id: string;
  type: string;
  trackId: string;
  fromMs: number;
  durationMs: number;
  trimInMs: number;
  assetId: string | undefined;
  text: string | undefined;
  raw: JsonObject;
}

export interface Asset {
  id: string;
  kind: string;
  title: string;
  src: string;
  raw: JsonObject;
}

export interface Marker {
  id: string;
  frame: number;
  label: string;
  color: string;
}

// The shortest clip the timeline lets a trim or split leave: the back end's own floor
// for image clips, the smaller of its two minimums.
export const kMinClipMs = 500;
const kDefaultMediaMs = 3000;
const kDefaultSubtitleMs = 2000;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

// A whole number of milliseconds, as the back end reads one: anything else counts as absent.
function whole(value: unknown): number | undefined {
  return typeof value === "number" && Number.isInteger(value) ? value : undefined;
}

export function trackKindForId(id: string): TrackKind {
  const first = id.trim().toUpperCase()[0];
  if (first === "A") return "audio";
  if (first === "C" || first === "S") return "subtitle";
  if (first === "T") return "text";
  if (first === "M") return "motion";
  return "video";
}

function kindOf(value: unknown, id: string): TrackKind {
  const kinds: TrackKind[] = ["video", "audio", "subtitle", "text", "motion"];
  return kinds.includes(value as TrackKind) ? (value as TrackKind) : trackKindForId(id);
}

export function tracksOf(project: JsonObject): Track[] {
  const list = Array.isArray(project.tracks) ? project.tracks : [];
  const seen = new Set<string>();
  const tracks: Track[] = [];
  list.forEach((entry, index) => {
    if (!isObject(entry)) return;
    const id = text(entry.id)?.trim();
    if (!id || seen.has(id)) return;
    seen.add(id);
    tracks.push({ id, kind: kindOf(entry.kind, id), order: whole(entry.order) ?? index, raw: entry });
  });
  // Stable by order, as the back end lists them.
  return tracks.map((track, index) => ({ track, index })).sort((a, b) => a.track.order - b.track.order || a.index - b.index).map((x) => x.track);
}

export function itemsOf(project: JsonObject): Item[] {
  const list = Array.isArray(project.items) ? project.items : [];
  const items: Item[] = [];
  for (const entry of list) {
    if (!isObject(entry)) continue;
    const id = text(entry.id);
    if (!id) continue;
    const type = text(entry.type) ?? "media";
    items.push({
      id,
      type,
      trackId: text(entry.trackId) ?? "V1",
      fromMs: Math.max(0, whole(entry.fromMs) ?? 0),
      durationMs: Math.max(1, whole(entry.durationMs) ?? (type === "subtitle" ? kDefaultSubtitleMs : kDefaultMediaMs)),
      trimInMs: Math.max(0, whole(entry.trimInMs) ?? 0),
      assetId: text(entry.assetId),
      text: text(entry.text),
      raw: entry,
    });
  }
  return items;
}

export function assetsOf(project: JsonObject): Map<string, Asset> {
  const map = new Map<string, Asset>();
  for (const entry of Array.isArray(project.assets) ? project.assets : []) {
    if (!isObject(entry)) continue;
    const id = text(entry.id);
    if (!id) continue;
    map.set(id, { id, kind: text(entry.kind) ?? "video", title: text(entry.title) ?? id, src: text(entry.src) ?? "", raw: entry });
  }
  return map;
}

export function markersOf(project: JsonObject): Marker[] {
  const markers: Marker[] = [];
  for (const entry of Array.isArray(project.markers) ? project.markers : []) {
    if (!isObject(entry)) continue;
    const id = text(entry.id);
    if (!id) continue;
    markers.push({ id, frame: Math.max(0, whole(entry.frame) ?? 0), label: text(entry.label) ?? "", color: text(entry.color) ?? "#3B82F6" });
  }
  return markers.sort((a, b) => a.frame - b.frame);
}

export function fpsOf(project: JsonObject): number {
  const fps = isObject(project.project) ? whole(project.project.fps) : undefined;
  return fps && fps > 0 ? fps : 30;
}

export function projectTitle(project: JsonObject): string | undefined {
  return isObject(project.project) ? text(project.project.title) : undefined;
}

// The end of the last non-motion item: how long the timeline is.
export function timelineEndMs(items: Item[]): number {
  let end = 0;
  for (const item of items) if (item.type !== "motion") end = Math.max(end, item.fromMs + item.durationMs);
  return end;
}

// An id no item of the project has yet, of the back end's form "<prefix>-<milliseconds>".
export function freshId(project: JsonObject, prefix: string, now = Date.now()): string {
  const taken = new Set(itemsOf(project).map((item) => item.id));
  for (const entry of Array.isArray(project.assets) ? project.assets : []) if (isObject(entry) && typeof entry.id === "string") taken.add(entry.id);
  let stamp = now;
  while (taken.has(`${prefix}-${stamp}`)) stamp += 1;
  return `${prefix}-${stamp}`;
}

function withItems(project: JsonObject, change: (items: Json[]) => Json[]): JsonObject {
  const items = Array.isArray(project.items) ? project.items : [];
  return { ...project, items: change(items) };
}

function mapItem(project: JsonObject, id: string, change: (item: JsonObject) => JsonObject): JsonObject {
  return withItems(project, (items) => items.map((entry) => (isObject(entry) && entry.id === id ? change(entry) : entry)));
}

export function moveItem(project: JsonObject, id: string, fromMs: number, trackId?: string): JsonObject {
  return mapItem(project, id, (item) => ({ ...item, fromMs: Math.max(0, Math.round(fromMs)), ...(trackId ? { trackId } : {}) }));
}

// Trims the clip's start or end. The start moves the clip's first frame into the media
// (trim in) as much as it moves the clip, so what plays at any instant stays put; it
// cannot go before the media's first frame, nor leave less than the minimum length.
export function trimItem(project: JsonObject, id: string, edge: "start" | "end", deltaMs: number): JsonObject {
  const item = itemsOf(project).find((entry) => entry.id === id);
  if (!item) return project;
  const delta = Math.round(deltaMs);
  if (edge === "end") {
    const durationMs = Math.max(kMinClipMs, item.durationMs + delta);
    return mapItem(project, id, (raw) => ({ ...raw, durationMs }));
  }
  const media = item.type === "media";
  const lowest = -Math.min(item.fromMs, media ? item.trimInMs : item.fromMs);
  const highest = item.durationMs - kMinClipMs;
  const shift = Math.min(Math.max(delta, lowest), Math.max(highest, 0));
  return mapItem(project, id, (raw) => ({
    ...raw,
    fromMs: item.fromMs + shift,
    durationMs: item.durationMs - shift,
    ...(media ? { trimInMs: item.trimInMs + shift } : {}),
  }));
}

export function setItemTiming(project: JsonObject, id: string, timing: { fromMs?: number; durationMs?: number; trimInMs?: number }): JsonObject {
  return mapItem(project, id, (raw) => {
    const next = { ...raw };
    if (timing.fromMs !== undefined) next.fromMs = Math.max(0, Math.round(timing.fromMs));
    if (timing.durationMs !== undefined) next.durationMs = Math.max(kMinClipMs, Math.round(timing.durationMs));
    if (timing.trimInMs !== undefined) next.trimInMs = Math.max(0, Math.round(timing.trimInMs));
    return next;
  });
}

export function canSplitAt(item: Item, atMs: number): boolean {
  return atMs - item.fromMs >= kMinClipMs && item.fromMs + item.durationMs - atMs >= kMinClipMs;
}

// Cuts a clip in two at an instant inside it: the left part keeps the id, the right part
// gets a new one, starts at the cut and begins that much later in the media. Subtitle
// styles that remember their source clip are not touched: both halves come from it.
export function splitItem(project: JsonObject, id: string, atMs: number, now = Date.now()): { project: JsonObject; newId: string | undefined } {
  const item = itemsOf(project).find((entry) => entry.id === id);
  const at = Math.round(atMs);
  if (!item || !canSplitAt(item, at)) return { project, newId: undefined };
  const left = at - item.fromMs;
  const newId = freshId(project, "item", now);
  const right: JsonObject = { ...item.raw, id: newId, fromMs: at, durationMs: item.durationMs - left };
  if (item.type === "media" || whole(item.raw.trimInMs) !== undefined) right.trimInMs = item.trimInMs + left;
  const next = withItems(project, (items) => {
    const out: Json[] = [];
    for (const entry of items) {
      if (isObject(entry) && entry.id === id) {
        out.push({ ...entry, durationMs: left }, right);
      } else {
        out.push(entry);
      }
    }
    return out;
  });
  return { project: next, newId };
}

export function deleteItem(project: JsonObject, id: string): JsonObject {
  return withItems(project, (items) => items.filter((entry) => !(isObject(entry) && entry.id === id)));
}

export function setItemText(project: JsonObject, id: string, value: string): JsonObject {
  return mapItem(project, id, (raw) => ({ ...raw, text: value }));
}

const trackLetter: Record<TrackKind, string> = { video: "V", audio: "A", subtitle: "S", text: "T", motion: "M" };

function defaultTrackUi(): JsonObject {
  return { collapsed: false, hidden: false, locked: false, muted: false, solo: false, volume: 1 };
}

// Adds a track of the kind with the next free number of its letter ("V2" after "V1").
export function addTrack(project: JsonObject, kind: TrackKind): { project: JsonObject; id: string } {
  const tracks = tracksOf(project);
  const letter = trackLetter[kind];
  let highest = 0;
  for (const track of tracks) {
    const match = new RegExp(`^${letter}(\\d+)$`).exec(track.id);
    if (match) highest = Math.max(highest, Number(match[1]));
  }
  const id = `${letter}${highest + 1}`;
  const list = Array.isArray(project.tracks) ? project.tracks : [];
  const order = tracks.reduce((most, track) => Math.max(most, track.order + 1), 0);
  return { project: { ...project, tracks: [...list, { id, kind, name: id, order, ui: defaultTrackUi() }] }, id };
}

// The first track of the kind, added when the project has none.
export function ensureTrack(project: JsonObject, kind: TrackKind): { project: JsonObject; id: string } {
  const found = tracksOf(project).find((track) => track.kind === kind);
  return found ? { project, id: found.id } : addTrack(project, kind);
}

export function trackIsEmpty(project: JsonObject, trackId: string): boolean {
  return !itemsOf(project).some((item) => item.trackId === trackId);
}

export function deleteTrack(project: JsonObject, trackId: string): JsonObject {
  if (!trackIsEmpty(project, trackId)) return project;
  const list = Array.isArray(project.tracks) ? project.tracks : [];
  return { ...project, tracks: list.filter((entry) => !(isObject(entry) && entry.id === trackId)) };
}

export interface LibraryAsset {
  id: string;
  title: string;
  mimeType: string | undefined;
  path: string | undefined;
  kind: "video" | "audio" | "image";
}

export function libraryKind(mimeType: string | undefined, path: string | undefined): "video" | "audio" | "image" {
  const mime = (mimeType ?? "").toLowerCase();
  if (mime.startsWith("audio/")) return "audio";
  if (mime.startsWith("image/")) return "image";
  if (mime.startsWith("video/")) return "video";
  const ending = (path ?? "").toLowerCase();
  if (/\.(mp3|wav|m4a|aac|flac|ogg)$/.test(ending)) return "audio";
  if (/\.(png|jpe?g|gif|webp|bmp)$/.test(ending)) return "image";
  return "video";
}

// Puts a library asset at the end of the first track of its kind (audio on an audio
// track, the rest on a video track), registering it among the project's assets.
export function addLibraryClip(project: JsonObject, asset: LibraryAsset, now = Date.now()): { project: JsonObject; itemId: string } {
  const { project: withTrack, id: trackId } = ensureTrack(project, asset.kind === "audio" ? "audio" : "video");
  const assets = Array.isArray(withTrack.assets) ? withTrack.assets : [];
  const known = assets.some((entry) => isObject(entry) && entry.id === asset.id);
  const nextAssets = known
    ? assets
    : [...assets, { id: asset.id, kind: asset.kind, title: asset.title, src: asset.path ?? "", mimeType: asset.mimeType ?? null, durationMs: null, metadata: { absolutePath: asset.path ?? null } }];
  const itemId = freshId({ ...withTrack, assets: nextAssets }, "item", now);
  const start = timelineEndMs(itemsOf(withTrack).filter((item) => item.trackId === trackId));
  const item: JsonObject = {
    id: itemId,
    type: "media",
    trackId,
    assetId: asset.id,
    fromMs: start,
    durationMs: kDefaultMediaMs,
    trimInMs: 0,
    trimOutMs: 0,
    enabled: true,
  };
  const items = Array.isArray(withTrack.items) ? withTrack.items : [];
  return { project: { ...withTrack, assets: nextAssets, items: [...items, item] }, itemId };
}

export function addSubtitle(project: JsonObject, atMs: number, value: string, now = Date.now()): { project: JsonObject; itemId: string } {
  const { project: withTrack, id: trackId } = ensureTrack(project, "subtitle");
  const itemId = freshId(withTrack, "subtitle-item", now);
  const items = Array.isArray(withTrack.items) ? withTrack.items : [];
  const item: JsonObject = { id: itemId, type: "subtitle", trackId, text: value, fromMs: Math.max(0, Math.round(atMs)), durationMs: kDefaultSubtitleMs, style: {}, enabled: true };
  return { project: { ...withTrack, items: [...items, item] }, itemId };
}

// Milliseconds as the timeline shows them: m:ss.t
export function formatMs(ms: number): string {
  const safe = Math.max(0, Math.round(ms));
  const minutes = Math.floor(safe / 60000);
  const seconds = Math.floor((safe % 60000) / 1000);
  const tenths = Math.floor((safe % 1000) / 100);
  return `${minutes}:${String(seconds).padStart(2, "0")}.${tenths}`;
}

// The timeline's layout rule, the same the back end applies when it lays a project out:
// the first video track is magnetic (its clips follow one another from 0 without gaps,
// in the order of their starts), and on every other track a clip that would overlap the
// one before it starts where that one ends. Motion layers are left to the scene. Only the
// starts change; entries that keep theirs stay the same objects.
export function layOut(project: JsonObject): JsonObject {
  const tracks = tracksOf(project).filter((track) => track.kind !== "motion");
  const primary = tracks.find((track) => track.kind === "video")?.id;
  const list = Array.isArray(project.items) ? project.items : [];
  const starts = new Map<number, number>();
  for (const track of tracks) {
    const onTrack: { index: number; from: number; duration: number }[] = [];
    list.forEach((entry, index) => {
      if (!isObject(entry) || entry.trackId !== track.id || entry.type === "motion") return;
      onTrack.push({ index, from: whole(entry.fromMs) ?? 0, duration: whole(entry.durationMs) ?? 0 });
    });
    onTrack.sort((a, b) => a.from - b.from || a.index - b.index);
    let cursor = 0;
    for (const item of onTrack) {
      const start = track.id === primary ? cursor : Math.max(item.from, cursor);
      if (start !== item.from) starts.set(item.index, start);
      cursor = item.duration > 0 ? start + item.duration : start;
    }
  }
  if (starts.size === 0) return project;
  return { ...project, items: list.map((entry, index) => (starts.has(index) && isObject(entry) ? { ...entry, fromMs: starts.get(index)! } : entry)) };
}
