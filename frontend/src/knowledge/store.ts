import { useEffect } from "react";
import { LiveValue, Store, useStore } from "../app/live";
import { IpcError } from "../ipc/ipcError";
import { events } from "../ipc/events";
import {
  deleteItems,
  deleteSource,
  getFileIndexDashboard,
  getIndexStatus,
  kKnowledgeEvents,
  listDocumentSources,
  listPage,
  type FileIndexDashboard,
  type IndexStatus,
  type KnowledgeItem,
} from "../ipc/knowledge";

export interface IndexState {
  status: IndexStatus;
  board: FileIndexDashboard;
}

// Where the index's work stands: a build runs, one is asked for and not yet begun (the
// files it brings in are not searchable yet), or neither.
export function indexPhase(value: IndexState): "building" | "waiting" | "idle" {
  if (value.status.isBuilding || value.board.overall.status === "indexing") return "building";
  return value.status.pendingCount > 0 ? "waiting" : "idle";
}

// While a build runs, or waits to begin, the index state is read again every so often: the
// build announces its end, not its start or each step.
const kBuildingPollMs = 1000;

class IndexLive extends LiveValue<IndexState> {
  private timer: ReturnType<typeof setTimeout> | undefined;
  constructor() {
    super(async () => {
      const [status, board] = await Promise.all([getIndexStatus(), getFileIndexDashboard()]);
      return { status, board };
    }, { reloadOn: kKnowledgeEvents });
    this.subscribe(() => this.schedule());
  }

  private schedule(): void {
    const value = this.snapshot().value;
    if (!value || indexPhase(value) === "idle" || this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.reload();
    }, kBuildingPollMs);
  }
}

export const indexState = new IndexLive();
export const documentSources = new LiveValue(listDocumentSources, { reloadOn: kKnowledgeEvents });

export interface CatalogState {
  items: KnowledgeItem[];
  total: number;
  kindCounts: Record<string, number>;
  nextCursor: string | null;
  loading: boolean;
  error: IpcError | undefined;
  kind: string;
  query: string;
}

const kPageSize = 200;
const kCoalesceMs = 50;

// The catalog list, a page at a time; a filter or a change in the catalog starts it over.
// Answers are taken in order: one that a newer request overtook is dropped.
class CatalogStore extends Store<CatalogState> {
  private generation = 0;
  private users = 0;
  private offs: (() => void)[] = [];
  // The list's end came into view while a load was on its way: the next page is asked for
  // once it is in, since the view may not move again to ask (a user at the end of the
  // rows it had stays there, and the list would stop short of the library's end).
  private moreWanted = false;

  constructor() {
    super({
      items: [], total: 0, kindCounts: {}, nextCursor: null, loading: false, error: undefined, kind: "", query: "",
    });
  }

  attach(): () => void {
    this.users += 1;
    if (this.users === 1) {
      for (const name of kKnowledgeEvents) this.offs.push(events.on(name, () => this.soon()));
      void this.reload();
    }
    return () => {
      this.users -= 1;
      if (this.users === 0) {
        for (const off of this.offs) off();
        this.offs = [];
      }
    };
  }

  // One change sends several events in a row (catalog, change, source); they are read
  // as one reload.
  private pending: ReturnType<typeof setTimeout> | undefined;
  private soon(): void {
    if (this.pending) return;
    this.pending = setTimeout(() => {
      this.pending = undefined;
      void this.reload(true);
    }, kCoalesceMs);
  }

  setFilter(filter: { kind?: string; query?: string }): void {
    this.set({ ...this.state, ...filter });
    void this.reload();
  }

  // A change in the catalog reads again as many rows as the list already holds, a page
  // at a time, and shows them together: a user deep in the list keeps their place, and
  // the next page follows on from where the rows end. A new filter starts at the top.
  async reload(keepPlace = false): Promise<void> {
    const generation = ++this.generation;
    const held = keepPlace ? this.state.items.length : 0;
    this.set({ ...this.state, loading: true });
    try {
      const first = await listPage(this.request());
      if (generation !== this.generation) return;
      const items = [...(first.items ?? [])];
      const seen = new Set(items.map((item) => item.itemId));
      let last = first;
      while (items.length < held && last.nextCursor) {
        last = await listPage({ ...this.request(), cursor: last.nextCursor });
        if (generation !== this.generation) return;
        for (const item of last.items ?? []) {
          if (seen.has(item.itemId)) continue;
          seen.add(item.itemId);
          items.push(item);
        }
      }
      this.set({
        ...this.state,
        items,
        total: last.total ?? first.total ?? 0,
        kindCounts: first.kindCounts ?? {},
        nextCursor: last.nextCursor ?? null,
        loading: false,
        error: undefined,
      });
      this.moreIfWanted();
    } catch (reason) {
      if (generation !== this.generation) return;
      this.set({ ...this.state, loading: false, error: asIpcError(reason) });
    }
  }

  async loadMore(): Promise<void> {
    const cursor = this.state.nextCursor;
    if (this.state.loading) {
      this.moreWanted = true;
      return;
    }
    if (!cursor) return;
    const generation = this.generation;
    this.set({ ...this.state, loading: true });
    try {
      const page = await listPage({ ...this.request(), cursor });
      if (generation !== this.generation) return;
      const seen = new Set(this.state.items.map((item) => item.itemId));
      this.set({
        ...this.state,
        items: [...this.state.items, ...(page.items ?? []).filter((item) => !seen.has(item.itemId))],
        total: page.total ?? this.state.total,
        nextCursor: page.nextCursor ?? null,
        loading: false,
      });
      this.moreIfWanted();
    } catch (reason) {
      if (generation !== this.generation) return;
      this.set({ ...this.state, loading: false, error: asIpcError(reason) });
    }
  }

  // A document source leaves with its index (its files stay); any other item is deleted.
  async remove(item: KnowledgeItem, failed: string): Promise<void> {
    if (item.kind === "document-source") await deleteSource(item.itemId);
    else {
      const answer = await deleteItems([{ id: item.itemId, kind: item.kind }]);
      const failure = answer.results?.find((result) => !result.success);
      if (answer.failed > 0) throw new Error(failure?.error ?? failed);
    }
    void this.reload(true);
  }

  private moreIfWanted(): void {
    if (!this.moreWanted) return;
    this.moreWanted = false;
    void this.loadMore();
  }

  private request() {
    const { kind, query } = this.state;
    return { limit: kPageSize, ...(kind ? { kind } : {}), ...(query.trim() ? { query: query.trim() } : {}) };
  }
}

function asIpcError(reason: unknown): IpcError {
  return reason instanceof IpcError ? reason : new IpcError("", "handler", String(reason));
}

export const catalog = new CatalogStore();

export function useCatalog(): CatalogState {
  useEffect(() => catalog.attach(), []);
  return useStore(catalog);
}
