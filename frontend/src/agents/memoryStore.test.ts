import { afterEach, describe, expect, it, vi } from "vitest";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { memories } from "./memoryStore";

const memory = (id: string, status = "active") => ({ id, content: id, type: "general", tags: [], status, createdAt: 1, updatedAt: 1 });

let off: (() => void) | undefined;
afterEach(() => {
  off?.();
  off = undefined;
  delete window.__VANTOR_IPC__;
});

describe("the memory list", () => {
  it("pages on from the cursor without doubling a memory that moved between pages", async () => {
    const bridge = new FakeBridge((_command, args) => {
      const cursor = (payloadOf(args) as { cursor?: string }).cursor;
      if (!cursor) return { items: [memory("a"), memory("b")], total: 3, nextCursor: "2" };
      return { items: [memory("b"), memory("c")], total: 3, nextCursor: null };
    }).install();
    off = memories.attach();
    await vi.waitFor(() => expect(memories.snapshot().items?.map((item) => item.id)).toEqual(["a", "b"]));
    await Promise.all([memories.loadMore(), memories.loadMore()]);
    expect(memories.snapshot().items?.map((item) => item.id)).toEqual(["a", "b", "c"]);
    expect(memories.snapshot().nextCursor).toBeNull();
    // The second call found the first under way and asked for nothing.
    expect(bridge.calls.filter((call) => (payloadOf(call.args) as { cursor?: string }).cursor === "2")).toHaveLength(1);
  });

  it("keeps the newest search's answer, leaves archived memories out, and shows a failed delete", async () => {
    const answers: Record<string, (value: unknown) => void> = {};
    new FakeBridge((_command, args) => {
      const channel = channelOf(args);
      if (channel === "memory:list") return { items: [memory("a")], total: 1, nextCursor: null };
      if (channel === "memory:delete") return { success: false, error: "memory is locked" };
      const query = (payloadOf(args) as { query: string }).query;
      return new Promise((resolve) => (answers[query] = resolve));
    }).install();
    off = memories.attach();
    await vi.waitFor(() => expect(memories.snapshot().items).toHaveLength(1));
    memories.setQuery("ol");
    memories.setQuery("old");
    answers["old"]!([memory("found"), memory("gone", "archived")]);
    await vi.waitFor(() => expect(memories.snapshot().items?.map((item) => item.id)).toEqual(["found"]));
    answers["ol"]!([memory("stale")]);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(memories.snapshot()).toMatchObject({ total: 1, query: "old" });
    expect(memories.snapshot().items?.map((item) => item.id)).toEqual(["found"]);

    await memories.remove("found");
    expect(String(memories.snapshot().error)).toContain("memory is locked");
  });
});
