import { useEffect } from "react";
import { LiveValue, Store, useStore } from "../app/live";
import { connection } from "../ipc/connection";
import {
  addMemory,
  deleteMemory,
  getMemoryMaintenance,
  listMemoryPage,
  searchMemories,
  updateMemory,
  type Memory,
} from "../ipc/agents";
import { keepDraft, keptDraft } from "../ui";

export interface MemoryState {
  // Undefined until the first answer.
  items: Memory[] | undefined;
  total: number;
  nextCursor: string | null;
  query: string;
  error: unknown;
}

export interface MemoryInput {
  content: string;
  type: string;
  tags: string[];
}

export const memoryMaintenance = new LiveValue(getMemoryMaintenance);

// The memories the screen shows: the whole list a page at a time as it is scrolled, or
// the answer to a search. Answers are taken in order: one that a newer request overtook
// is dropped. Each opening of the screen reads again, for the search last typed.
const kFresh: MemoryState = { items: undefined, total: 0, nextCursor: null, query: "", error: undefined };
const kQueryDraft = "agents.memory.search";

class MemoryStore extends Store<MemoryState> {
  private generation = 0;
  private loadingMore = false;
  private users = 0;
  private off: (() => void) | undefined;

  constructor() {
    super(kFresh);
  }

  attach(): () => void {
    this.users += 1;
    if (this.users === 1) {
      this.merge({ ...kFresh, query: keptDraft(kQueryDraft, "") });
      void this.reload();
      // What changed while the back end could not be reached was never announced.
      this.off = connection.onBack(() => void this.reload());
    }
    return () => {
      this.users -= 1;
      if (this.users === 0) {
        this.off?.();
        this.off = undefined;
      }
    };
  }

  setQuery(query: string): void {
    keepDraft(kQueryDraft, "", query);
    this.merge({ query });
    void this.reload();
  }

  async reload(): Promise<void> {
    const generation = ++this.generation;
    const text = this.state.query.trim();
    try {
      if (text) {
        const found = (await searchMemories(text)).filter((memory) => memory.status !== "archived");
        if (generation !== this.generation) return;
        this.merge({ items: found, total: found.length, nextCursor: null, error: undefined });
      } else {
        const page = await listMemoryPage();
        if (generation !== this.generation) return;
        this.merge({ items: page.items, total: page.total, nextCursor: page.nextCursor, error: undefined });
      }
    } catch (reason) {
      this.merge({ error: reason });
    }
  }

  async loadMore(): Promise<void> {
    const cursor = this.state.nextCursor;
    if (!cursor || this.loadingMore) return;
    this.loadingMore = true;
    const generation = this.generation;
    try {
      const page = await listMemoryPage(cursor);
      if (generation !== this.generation) return;
      const held = this.state.items ?? [];
      const seen = new Set(held.map((memory) => memory.id));
      this.merge({ items: [...held, ...page.items.filter((memory) => !seen.has(memory.id))], total: page.total, nextCursor: page.nextCursor });
    } catch (reason) {
      this.merge({ error: reason });
    } finally {
      this.loadingMore = false;
    }
  }

  // A failed add or edit throws to the form that sent it; a failed delete has no form
  // and shows on the list.
  async add(memory: MemoryInput): Promise<void> {
    await addMemory(memory);
    await this.reload();
  }

  async update(id: string, patch: MemoryInput): Promise<void> {
    await updateMemory(id, patch);
    await this.reload();
  }

  async remove(id: string): Promise<void> {
    try {
      await deleteMemory(id);
    } catch (reason) {
      return this.merge({ error: reason });
    }
    await this.reload();
  }

}

export const memories = new MemoryStore();

export function useMemories(): MemoryState {
  useEffect(() => memories.attach(), []);
  return useStore(memories);
}
