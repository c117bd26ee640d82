import { invoke } from "./core";
import { events } from "./events";

export interface MediaAsset {
  id: string;
  title?: string | null;
  source?: string | null;
  mimeType?: string | null;
  absolutePath?: string | null;
  relativePath?: string | null;
  previewUrl?: string | null;
  thumbnailUrl?: string | null;
  boundManuscriptPath?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
  exists?: boolean;
  prompt?: string | null;
  projectId?: string | null;
}

export interface CoverAsset {
  id: string;
  title?: string | null;
  templateName?: string | null;
  relativePath?: string | null;
  previewUrl?: string | null;
  updatedAt?: string | null;
  exists?: boolean;
}

export interface MediaFacets {
  sources: string[];
  projectIds: string[];
}

export interface MediaPage {
  assets: MediaAsset[];
  total: number;
  nextCursor: string | null;
  // The whole library's distinct sources and tags: on a list's first page only.
  facets?: MediaFacets;
}

// What a gallery narrows the list to; a missing key does not narrow it.
export interface MediaFilter {
  kind?: "image" | "video" | "audio";
  source?: string;
  projectId?: string;
  sinceMs?: number;
}

// One page of the media library, newest first; `cursor` is the previous page's.
export async function listMediaPage(cursor?: string | null, limit = 200, filter: MediaFilter = {}): Promise<MediaPage> {
  const answer = await invoke("media:list", { limit, ...filter, ...(cursor ? { cursor } : {}) });
  const assets = answer.assets ?? [];
  return {
    assets,
    total: typeof answer.total === "number" ? answer.total : assets.length,
    nextCursor: answer.nextCursor ?? null,
    ...(answer.facets ? { facets: { sources: answer.facets.sources ?? [], projectIds: answer.facets.projectIds ?? [] } } : {}),
  };
}

// What the back end made of an asset's file for a tile: a small still, a length, a voice
// clip's loudness bars (0–100). "pending" ones come later as "media:preview-ready".
export interface MediaPreview {
  assetId: string;
  state: "ready" | "pending" | "none";
  thumbnailUrl: string | null;
  durationMs: number | null;
  waveform: number[] | null;
}

export async function mediaPreviews(assetIds: string[]): Promise<MediaPreview[]> {
  return (await invoke("media:previews", { assetIds })).previews ?? [];
}

export function onMediaPreviewReady(handler: (preview: MediaPreview) => void): () => void {
  return events.on("media:preview-ready", (payload) => {
    if (payload && typeof payload === "object" && typeof (payload as MediaPreview).assetId === "string") handler(payload as MediaPreview);
  });
}

// The file's folder in the desktop's file manager, the file chosen in it.
export function showMediaInFolder(path: string): Promise<unknown> {
  return invoke("file:show-in-folder", { source: path });
}

export async function listCovers(): Promise<CoverAsset[]> {
  return (await invoke("cover:list")).assets ?? [];
}

export interface ImportAnswer {
  assets: MediaAsset[];
  imported: number;
  reused: number;
}

// Pictures named by their paths, copied into the media folder (the browser page's road).
export function importMediaPaths(paths: string[]): Promise<ImportAnswer> {
  return invoke("knowledge:ingest-media-assets", {
    source: { appId: "manual-import" },
    items: paths.map((source) => ({ source })),
  });
}

// Pictures given by their bytes (dropped or pasted: the page knows no path for them).
export function importMediaPictures(pictures: { dataUrl: string; title: string }[]): Promise<ImportAnswer> {
  return invoke("knowledge:ingest-media-assets", {
    source: { appId: "manual-import" },
    items: pictures.map(({ dataUrl, title }) => ({ source: dataUrl, title })),
  });
}

// The window's own file picker.
export function pickMediaFiles(): Promise<ImportAnswer> {
  return invoke("media:import-files");
}

// "cover" and "image" also enter the asset in a package's bindings; "" only records the
// manuscript on the asset.
export type BindRole = "cover" | "image" | "";

export function bindMedia(assetId: string, manuscriptPath: string, role: BindRole): Promise<{ asset: MediaAsset }> {
  return invoke("media:bind", role ? { assetId, manuscriptPath, role } : { assetId, manuscriptPath });
}

export function unbindMedia(assetId: string): Promise<{ asset: MediaAsset }> {
  return invoke("media:bind", { assetId });
}

export function deleteMedia(assetId: string): Promise<unknown> {
  return invoke("media:delete", { assetId });
}

export interface ManuscriptEntry {
  path: string;
  name: string;
  title?: string | null;
  isDirectory: boolean;
  children?: ManuscriptEntry[];
}

// The manuscripts an asset can be bound to, read only: folders are walked, not offered.
export async function listManuscripts(): Promise<ManuscriptEntry[]> {
  const tree = await invoke("manuscripts:list");
  const out: ManuscriptEntry[] = [];
  const walk = (entries: ManuscriptEntry[]) => {
    for (const entry of entries ?? []) {
      if (entry.isDirectory) walk(entry.children ?? []);
      else out.push(entry);
    }
  };
  walk(tree);
  return out;
}
