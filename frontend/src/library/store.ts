// The media library's list and what is done to one asset in it. A deletion announces
// itself through the file index, an import through the knowledge change event; the list
// starts over from its first page on either, and later pages come as it is scrolled.
import { insertIntoManuscript, lastManuscript } from "../app/handoff";
import { LiveValue } from "../app/live";
import { navigate } from "../app/routes";
import { bindMedia, deleteMedia, listMediaPage, pickMediaFiles, type MediaAsset, type MediaPage } from "../ipc/library";
import { assetUrl } from "../ipc/media";
import { t } from "../i18n";
import { errorText, nothingPicked, showToast } from "../ui";
import { pathFromFileUrl } from "../ipc/media";
import { isImage } from "./assetUrl";

export const mediaLibrary = new LiveValue<MediaPage>(() => listMediaPage(), {
  reloadOn: ["knowledge:changed", "knowledge:file-index-updated"],
});

// The next page joined to what is shown, unless the list started over meanwhile.
export async function loadMoreMedia(): Promise<void> {
  const cursor = mediaLibrary.snapshot().value?.nextCursor;
  if (!cursor) return;
  await mediaLibrary.settle(listMediaPage(cursor), (next) => {
    const current = mediaLibrary.snapshot().value;
    if (!current || current.nextCursor !== cursor) return undefined;
    const seen = new Set(current.assets.map((asset) => asset.id));
    return { assets: [...current.assets, ...next.assets.filter((asset) => !seen.has(asset.id))], total: next.total, nextCursor: next.nextCursor };
  });
}

export const assetName = (asset: MediaAsset) => asset.title?.trim() || asset.relativePath || asset.id;

export function assetKind(asset: MediaAsset): string {
  const type = asset.mimeType ?? "";
  if (type.startsWith("image/")) return t("knowledge.library.kind.image");
  if (type.startsWith("video/")) return t("knowledge.library.kind.video");
  if (type.startsWith("audio/")) return t("knowledge.library.kind.audio");
  return t("knowledge.library.kind.file");
}

export const isPicture = (asset: MediaAsset) => asset.exists !== false && isImage(asset.mimeType, asset.absolutePath ?? asset.relativePath ?? "");

// A picture is shown from its own file, a video from the still the library made of it;
// only local files are shown, never an address a record names elsewhere.
export function previewOf(asset: MediaAsset): string | undefined {
  if (asset.exists === false) return undefined;
  const path = asset.absolutePath ?? undefined;
  if (path && isImage(asset.mimeType, path)) return assetUrl(path);
  const still = pathFromFileUrl(asset.thumbnailUrl);
  return still ? assetUrl(still) : undefined;
}

// A failed hand-off is said in a toast: the user stays where they were.
export async function handOver(work: () => Promise<unknown>): Promise<void> {
  try {
    await work();
  } catch (reason) {
    showToast({ tone: "error", text: errorText(reason) });
  }
}

// A picture goes into the manuscript being written as a Markdown image of its own file.
export async function insertAsset(asset: MediaAsset): Promise<void> {
  const path = asset.absolutePath ?? asset.relativePath;
  if (!path) throw new Error(t("handoff.media.noFile"));
  const name = assetName(asset);
  await insertIntoManuscript(`![${name.replace(/[[\]]/g, "")}](<${path}>)`, name);
}

// The cover of the post last open, at once. With none, or a plain Markdown file (which
// has no cover), it answers false: the user picks the manuscript.
export async function coverOfLastPost(asset: MediaAsset): Promise<boolean> {
  const path = lastManuscript();
  if (!path || /\.(md|markdown)$/i.test(path)) return false;
  await bindMedia(asset.id, path, "cover");
  showToast({ tone: "success", text: t("handoff.media.coverSet", { path }) });
  void mediaLibrary.reload();
  navigate("manuscripts", { open: path });
  return true;
}

// Closing the picker without a choice is not a failure worth a message.
export async function pickIntoLibrary(): Promise<void> {
  try {
    const answer = await pickMediaFiles();
    showToast({ tone: "success", text: t("knowledge.library.imported", { imported: answer.imported, reused: answer.reused }) });
    void mediaLibrary.reload();
  } catch (reason) {
    if (!nothingPicked(reason)) showToast({ tone: "error", text: errorText(reason) });
  }
}

export async function removeAsset(asset: MediaAsset): Promise<void> {
  try {
    await deleteMedia(asset.id);
    showToast({ tone: "success", text: t("knowledge.library.deleted", { name: asset.title ?? asset.id }) });
    void mediaLibrary.reload();
  } catch (reason) {
    showToast({ tone: "error", text: errorText(reason) });
  }
}
