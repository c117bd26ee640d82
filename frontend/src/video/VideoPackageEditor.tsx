// The editor of a video package (its timeline, subtitles, scene and render), opened by the
// manuscripts screen when the package it opens is a video package.
export function VideoPackageEditor({ path }: { path: string }) {
  return <section aria-label={path} />;
}
