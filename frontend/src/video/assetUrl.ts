// The address a local file is shown through: the window's asset scheme, or the same
// route of a page served over HTTP (the test bridge). The back end's scope decides what
// may be read; this only spells the address.
export function assetUrl(absolutePath: string): string {
  if (location.protocol === "vantor:") return `vantor-asset://asset/${encodeURIComponent(absolutePath)}`;
  return `/asset?path=${encodeURIComponent(absolutePath)}`;
}
