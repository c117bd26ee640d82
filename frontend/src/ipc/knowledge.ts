import { command, invoke } from "./core";

// One row of the knowledge catalog (notes, saved videos, document sources).
export interface KnowledgeItem {
  itemId: string;
  kind: string;
  title: string | null;
  author?: string | null;
  previewText?: string | null;
  rootPath?: string | null;
  sourceUrl?: string | null;
  siteName?: string | null;
  status?: string | null;
  fileCount?: number | null;
  sampleFiles?: string[];
  updatedAt?: string | null;
  createdAt?: string | null;
  wanderIndexStatus?: string | null;
}

export interface KnowledgePage {
  items: KnowledgeItem[];
  kindCounts: Record<string, number>;
  nextCursor?: string | null;
  total: number;
}

export interface ListPageRequest {
  cursor?: string;
  limit?: number;
  kind?: string;
  query?: string;
  sort?: "updated-desc" | "created-desc" | "title-asc";
}

export function listPage(request: ListPageRequest): Promise<KnowledgePage> {
  return invoke("knowledge:list-page", request);
}

// A registered document source (a tracked folder, copied files, a vault).
export interface DocumentSource {
  id: string;
  kind: string;
  name: string;
  rootPath?: string | null;
  fileCount?: number | null;
  indexing?: boolean;
  indexError?: string | null;
  sampleFiles?: string[];
  updatedAt?: string | null;
  locked?: boolean;
}

export function listDocumentSources(): Promise<DocumentSource[]> {
  return invoke("knowledge:docs:list");
}

export interface IndexedFileProblem {
  path: string;
  reason: string;
  sourceId: string;
}

export interface IndexStatus {
  indexedCount: number;
  pendingCount: number;
  failedCount: number;
  rebuildProgress: number | null;
  lastIndexedAt: string | null;
  isBuilding: boolean;
  lastError: string | null;
  failedFiles?: IndexedFileProblem[];
  truncatedFiles?: IndexedFileProblem[];
}

export function getIndexStatus(): Promise<IndexStatus> {
  return invoke("knowledge:get-index-status");
}

export interface DashboardLane {
  lane: string;
  label: string;
  status: string;
  done: number;
  total: number;
  failed: number;
  metadataOnly: number;
}

export interface FileIndexDashboard {
  overall: { status: string; indexedFiles: number; totalFiles: number; failedFiles: number; lastIndexedAt: string | null };
  lanes: DashboardLane[];
  scopes: { scopeId: string; name: string; scopeType: string; fileCount: number; status: string; failedCount: number }[];
}

export function getFileIndexDashboard(): Promise<FileIndexDashboard> {
  return command<FileIndexDashboard>("knowledge_get_file_index_dashboard");
}

// Where the back end was told a source is: a folder it tracks in place, or files it copies
// into the workspace.
// A folder is listed under its own name, as the window's folder picker names it.
export function addTrackedFolder(rootPath: string): Promise<{ source: DocumentSource }> {
  const name = rootPath.replace(/\/+$/, "").split("/").pop() || undefined;
  return invoke("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath, ...(name ? { name } : {}) });
}

export function addFiles(paths: string[], name?: string): Promise<{ source: DocumentSource }> {
  return invoke("knowledge:ingest-document-source", { kind: "copied-file", paths, ...(name ? { name } : {}) });
}

// The window's own pickers; the answer says what was registered.
export function pickFiles(): Promise<unknown> {
  return invoke("knowledge:docs:add-files");
}

export function pickFolder(): Promise<unknown> {
  return invoke("knowledge:docs:add-folder");
}

export function addNote(title: string, text: string): Promise<{ entryId: string }> {
  return invoke("knowledge:ingest-entry", {
    kind: "text-note",
    source: { appId: "manual" },
    content: { title, text },
  });
}

export function deleteSource(id: string): Promise<unknown> {
  return invoke("knowledge:docs:delete-source", id);
}

export interface BatchDeleteAnswer {
  deleted: number;
  failed: number;
  results: { id: string; success: boolean; error?: string }[];
}

export function deleteItems(items: { id: string; kind: string }[]): Promise<BatchDeleteAnswer> {
  return invoke("knowledge:delete-batch", { items });
}

export function getItemDetail(itemId: string, kind: string): Promise<Record<string, unknown>> {
  return invoke("knowledge:get-item-detail", { itemId, kind });
}

// One place in a source that matched a search.
export interface SearchHit {
  anchorIds?: string[];
  blockId?: string | null;
  blockType?: string | null;
  documentId?: string | null;
  path: string;
  title?: string | null;
  page?: number | null;
  lineStart?: number | null;
  lineEnd?: number | null;
  sectionPath?: string[] | null;
  snippet?: string | null;
  sourceId?: string | null;
  sourceName?: string | null;
  // In a search over everything collected: what the hit is ("note", "clip", "file",
  // "document", "media"), the file's name, and for a hit no citation can be read for
  // (a note, a clip, a caption), its whole passage.
  kind?: CollectedKind | null;
  name?: string | null;
  passage?: string | null;
}

export const kCollectedKinds = ["note", "clip", "file", "document", "media"] as const;
export type CollectedKind = (typeof kCollectedKinds)[number];

export interface SearchAnswer {
  hits: SearchHit[];
  totalMatches?: number;
  searchMode?: string;
  sourceName?: string | null;
}


// One search over everything the creator collected, ranked together; the filters keep
// only the kinds and the sources named (none: all of them).
export function searchCollected(query: string, filters: { kinds?: CollectedKind[]; sourceIds?: string[]; limit?: number } = {}): Promise<SearchAnswer> {
  const { kinds, sourceIds, limit = 30 } = filters;
  return invoke("knowledge:grep", {
    query,
    limit,
    ...(kinds && kinds.length > 0 ? { kinds } : {}),
    ...(sourceIds && sourceIds.length > 0 ? { sourceIds } : {}),
  });
}

// The text of one citation and where it stands in its file.
export interface Citation {
  anchorId?: string | null;
  blockId?: string | null;
  blockType?: string | null;
  path: string;
  absolutePath?: string | null;
  title?: string | null;
  page?: number | null;
  lineStart?: number | null;
  lineEnd?: number | null;
  sectionPath?: string[] | null;
  content?: string | null;
  quoteText?: string | null;
  sourceName?: string | null;
}

export function readCitation(sourceId: string, hit: SearchHit): Promise<Citation> {
  const anchorId = hit.anchorIds?.[0];
  return invoke("knowledge:read", anchorId ? { sourceId, anchorId } : { sourceId, blockId: hit.blockId });
}

// Events after which what the screen shows may have changed.
export const kKnowledgeEvents = [
  "knowledge:catalog-updated",
  "knowledge:changed",
  "knowledge:file-index-updated",
  "knowledge:docs-updated",
  "knowledge:note-updated",
  "indexing:status",
];

// Schedules a rebuild; its progress then shows in the index status. A full rebuild may
// send pictures and scanned pages to the visual model, so it runs only once the user has
// agreed to that.
export function rebuildIndex(mode: "fts" | "full", sourceId?: string): Promise<{ mode: string }> {
  return invoke("knowledge:rebuild-catalog", mode === "full" ? { mode, includeVisualIndex: true } : { mode, ...(sourceId ? { sourceId } : {}) });
}
