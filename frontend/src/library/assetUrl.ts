// A local path from a stored "file://" address, or undefined for anything else: a web
// address in a record is never loaded by the page.
export function pathFromFileUrl(url: string | null | undefined): string | undefined {
  if (!url || !url.startsWith("file://")) return undefined;
  try {
    const parsed = new URL(url);
    if (parsed.host && parsed.host !== "localhost") return undefined;
    return decodeURIComponent(parsed.pathname);
  } catch {
    return undefined;
  }
}

export function isImage(mimeType: string | null | undefined, path: string | null | undefined): boolean {
  if (mimeType) return mimeType.startsWith("image/");
  return /\.(png|jpe?g|gif|webp|bmp|avif)$/i.test(path ?? "");
}
