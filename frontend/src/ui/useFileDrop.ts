import { useEffect, useRef, useState, type DragEvent } from "react";

// A file the user dropped or pasted; `folder` names the dropped folder it was found in,
// `path` where it stands inside that folder ("notes/2026/a.md").
export interface DroppedFile {
  file: File;
  folder?: string;
  path?: string;
}

export const droppedName = (dropped: DroppedFile) => dropped.path ?? dropped.file.name;

// Neither engine tells the page where a dropped file lives, so its bytes are what goes
// to the back end.
export function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(file);
  });
}

const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");

function fileOf(entry: FileSystemFileEntry): Promise<File> {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

// A directory reader hands its entries out in batches until one comes back empty.
async function walk(entry: FileSystemEntry, folder: string, out: DroppedFile[]): Promise<void> {
  if (entry.isFile) {
    out.push({ file: await fileOf(entry as FileSystemFileEntry), folder, path: entry.fullPath.replace(/^\/+/, "") });
    return;
  }
  if (!entry.isDirectory) return;
  const reader = (entry as FileSystemDirectoryEntry).createReader();
  for (;;) {
    const batch = await new Promise<FileSystemEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return;
    // Hidden entries (.git, .DS_Store) are the system's, not the user's material.
    for (const child of batch) if (!child.name.startsWith(".")) await walk(child, folder, out);
  }
}

// What a drop holds: its files, and the files inside its folders. Items and entries are
// only readable while the drop event runs, so both are taken before the first wait.
export async function droppedFiles(data: DataTransfer): Promise<DroppedFile[]> {
  const items = Array.from(data.items ?? []).filter((item) => item.kind === "file");
  const taken = items.map((item) => ({ entry: item.webkitGetAsEntry?.() ?? null, file: item.getAsFile() }));
  if (taken.length === 0) return Array.from(data.files, (file) => ({ file }));
  const out: DroppedFile[] = [];
  for (const { entry, file } of taken) {
    if (entry?.isDirectory) await walk(entry, entry.name, out);
    else if (file) out.push({ file });
  }
  return out;
}

const editable = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName));

// Files dragged onto an element (spread `handlers` on it) and, with `pastePictures`,
// pictures pasted anywhere on the page outside a text field while it is shown.
// `dragging` is true while files are held over the element.
export function useFileDrop(onFiles: (files: DroppedFile[]) => void, options: { pastePictures?: boolean } = {}) {
  const [dragging, setDragging] = useState(false);
  // Entering a child fires dragenter on it before dragleave on its parent: a count of
  // the elements entered tells a move inside from leaving.
  const depth = useRef(0);
  const latest = useRef(onFiles);
  latest.current = onFiles;
  const pastePictures = options.pastePictures ?? false;

  useEffect(() => {
    if (!pastePictures) return;
    const paste = (event: ClipboardEvent) => {
      if (editable(event.target)) return;
      const pictures = Array.from(event.clipboardData?.files ?? []).filter((file) => file.type.startsWith("image/"));
      if (pictures.length === 0) return;
      event.preventDefault();
      latest.current(pictures.map((file) => ({ file })));
    };
    document.addEventListener("paste", paste);
    return () => document.removeEventListener("paste", paste);
  }, [pastePictures]);

  const handlers = {
    onDragEnter: (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth.current += 1;
      setDragging(true);
    },
    onDragOver: (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
      setDragging(true);
    },
    onDragLeave: (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setDragging(false);
    },
    onDrop: (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth.current = 0;
      setDragging(false);
      void droppedFiles(event.dataTransfer)
        .then((files) => {
          if (files.length > 0) latest.current(files);
        })
        // A folder that cannot be read leaves nothing to import.
        .catch(() => undefined);
    },
  };
  return { dragging, handlers };
}
