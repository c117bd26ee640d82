// The gallery's data: the filters as the user sets them and as the list channel takes
// them, each asset's kind, and the tiles' previews (a still, a length, a waveform) that
// the back end makes in the background and announces one by one.
import { assetUrl, pathFromFileUrl } from "../ipc/media";
import { mediaPreviews, onMediaPreviewReady, type MediaAsset, type MediaFilter, type MediaPreview } from "../ipc/library";
import { isImage } from "../library/assetUrl";

export type KindFilter = "all" | "image" | "video" | "audio";
export type DateFilter = "all" | "today" | "week" | "month";

export interface GalleryFilter {
  kind: KindFilter;
  date: DateFilter;
  source: string;
  tag: string;
}

export const noFilter: GalleryFilter = { kind: "all", date: "all", source: "", tag: "" };

export const kinds: KindFilter[] = ["all", "image", "video", "audio"];
export const dates: DateFilter[] = ["all", "today", "week", "month"];

const kDayMs = 24 * 60 * 60 * 1000;

// "Today" starts at the local midnight; the others count whole days back from now.
export function filterPayload(filter: GalleryFilter, now = Date.now()): MediaFilter {
  const payload: MediaFilter = {};
  if (filter.kind !== "all") payload.kind = filter.kind;
  if (filter.source) payload.source = filter.source;
  if (filter.tag) payload.projectId = filter.tag;
  if (filter.date === "today") {
    const midnight = new Date(now);
    midnight.setHours(0, 0, 0, 0);
    payload.sinceMs = midnight.getTime();
  } else if (filter.date === "week") {
    payload.sinceMs = now - 7 * kDayMs;
  } else if (filter.date === "month") {
    payload.sinceMs = now - 30 * kDayMs;
  }
  return payload;
}

export const isFiltered = (filter: GalleryFilter) =>
  filter.kind !== "all" || filter.date !== "all" || filter.source !== "" || filter.tag !== "";

export type AssetKind = "image" | "video" | "audio" | "file";

const kVideoName = /\.(mp4|webm|mov|m4v|avi|mkv)$/i;
const kAudioName = /\.(mp3|wav|m4a|aac|ogg|oga|flac|opus)$/i;

export function kindOf(asset: MediaAsset): AssetKind {
  const type = asset.mimeType ?? "";
  const name = asset.absolutePath ?? asset.relativePath ?? "";
  if (type.startsWith("image/") || (!type && isImage(null, name))) return "image";
  if (type.startsWith("video/") || (!type && kVideoName.test(name))) return "video";
  if (type.startsWith("audio/") || (!type && kAudioName.test(name))) return "audio";
  return "file";
}

export const nameOf = (asset: MediaAsset) =>
  asset.title?.trim() || (asset.relativePath ?? asset.absolutePath ?? "").split("/").pop() || asset.id;

// The file as the page may load it: only a file of this computer, never an address a
// record names elsewhere.
export function fileUrlOf(asset: MediaAsset): string | undefined {
  if (asset.exists === false || !asset.absolutePath) return undefined;
  return assetUrl(asset.absolutePath);
}

// The tile's picture: the back end's still when it has one; a picture's own file while
// its still is made or when none can be; a video's stored still otherwise.
export function tileImageOf(asset: MediaAsset, preview: MediaPreview | undefined): string | undefined {
  const still = pathFromFileUrl(preview?.thumbnailUrl);
  if (still) return assetUrl(still);
  const kind = kindOf(asset);
  if (kind === "image" && preview?.state === "none") return fileUrlOf(asset);
  if (kind === "video") {
    const stored = pathFromFileUrl(asset.thumbnailUrl);
    if (stored) return assetUrl(stored);
  }
  return undefined;
}

// 0:07, 3:25, 1:02:03.
export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.round(ms / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

// The previews the page has been told of, by asset id, kept for the page's life; a
// file that changes gets a new record update and is asked for again.
const previews = new Map<string, MediaPreview>();
const asked = new Set<string>();
const listeners = new Set<() => void>();
let version = 0;
let offReady: (() => void) | null = null;

function changed(): void {
  version += 1;
  for (const listener of [...listeners]) listener();
}

export function subscribePreviews(listener: () => void): () => void {
  listeners.add(listener);
  if (!offReady) {
    offReady = onMediaPreviewReady((preview) => {
      previews.set(preview.assetId, preview);
      changed();
    });
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && offReady) {
      offReady();
      offReady = null;
      // What is made while nobody listens is asked for again next time.
      for (const [id, preview] of previews) if (preview.state === "pending") asked.delete(id);
    }
  };
}

export const previewsVersion = () => version;
export const previewOf = (id: string) => previews.get(id);

// Asks for the previews of the tiles on screen that were never asked for; what is not
// ready yet comes by event.
export async function askPreviews(ids: string[]): Promise<void> {
  const fresh = ids.filter((id) => !asked.has(id));
  if (fresh.length === 0) return;
  for (const id of fresh) asked.add(id);
  try {
    for (const preview of await mediaPreviews(fresh)) {
      // An event that overtook the answer holds the newer news.
      if (preview.state === "pending" && previews.get(preview.assetId)?.state !== undefined) continue;
      previews.set(preview.assetId, preview);
    }
    changed();
  } catch {
    // Asked again when the tiles come into view next.
    for (const id of fresh) asked.delete(id);
  }
}
