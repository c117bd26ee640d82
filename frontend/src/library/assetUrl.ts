export function isImage(mimeType: string | null | undefined, path: string | null | undefined): boolean {
  if (mimeType) return mimeType.startsWith("image/");
  return /\.(png|jpe?g|gif|webp|bmp|avif)$/i.test(path ?? "");
}
