// The name a file is shown by. A file the user imported is kept as a copy named
// "<epoch ms>-<its own name>" ("1798982881369-guide.pdf"); the page shows its own name.

const kCopyPrefix = /^\d{13}-(?=.)/;

// The last component of `path`, without the copy's prefix.
export function ownFileName(path: string): string {
  const name = path.split("/").pop() || path;
  return name.replace(kCopyPrefix, "");
}

// `path` as the user reads it: the folders as they are, the file by its own name.
export function shownPath(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? ownFileName(path) : `${path.slice(0, cut + 1)}${ownFileName(path.slice(cut + 1))}`;
}
