import { afterEach, describe, expect, it, vi } from "vitest";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { catalog } from "./store";

const page = (titles: string[], nextCursor: string | null = null, total = titles.length) => ({
  items: titles.map((title) => ({ itemId: title, kind: "redbook-note", title })),
  kindCounts: { "redbook-note": total },
  nextCursor,
  total,
});

let off: (() => void) | undefined;
afterEach(() => {
  off?.();
  off = undefined;
  delete window.__VANTOR_IPC__;
  vi.useRealTimers();
});

describe("the catalog list", () => {
  it("keeps the answer of the newest filter when an older one arrives later, and pages on from the cursor", async () => {
    const pending: Record<string, (value: unknown) => void> = {};
    const bridge = new FakeBridge((_command, args) => {
      const request = payloadOf(args) as { query?: string; cursor?: string };
      if (channelOf(args) !== "knowledge:list-page") return {};
      if (request.cursor) return page(["c"], null, 3);
      return new Promise((resolve) => (pending[request.query ?? ""] = resolve));
    }).install();
    off = catalog.attach();
    catalog.setFilter({ query: "new" });
    pending["new"]!(page(["a", "b"], "2", 3));
    await vi.waitFor(() => expect(catalog.snapshot().items.map((item) => item.title)).toEqual(["a", "b"]));
    // The answer of the load that started first comes last: it is stale and dropped.
    pending[""]!(page(["stale"]));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(catalog.snapshot().items.map((item) => item.title)).toEqual(["a", "b"]);

    await catalog.loadMore();
    expect(catalog.snapshot().items.map((item) => item.title)).toEqual(["a", "b", "c"]);
    expect(catalog.snapshot().nextCursor).toBeNull();
    const lastCall = bridge.calls[bridge.calls.length - 1]!;
    expect(payloadOf(lastCall.args)).toMatchObject({ cursor: "2", query: "new" });
  });

  it("asks for the next page once a load is in when the end was reached while it was on its way", async () => {
    let answer: ((value: unknown) => void) | undefined;
    const bridge = new FakeBridge((_command, args) => {
      const request = payloadOf(args) as { cursor?: string };
      if (channelOf(args) !== "knowledge:list-page") return {};
      if (request.cursor) return page(["b"], null, 2);
      return new Promise((resolve) => (answer = resolve));
    }).install();
    off = catalog.attach();
    await vi.waitFor(() => expect(answer).toBeDefined());
    // The view reaches the end of the rows it has while the reload is out.
    await catalog.loadMore();
    answer!(page(["a"], "1", 2));
    await vi.waitFor(() => expect(catalog.snapshot().items.map((item) => item.title)).toEqual(["a", "b"]));
    expect(bridge.calls.filter((call) => (payloadOf(call.args) as { cursor?: string }).cursor === "1")).toHaveLength(1);
  });

  it("reloads once for a burst of knowledge events", async () => {
    vi.useFakeTimers();
    const bridge = new FakeBridge(() => page(["x"])).install();
    off = catalog.attach();
    await vi.advanceTimersByTimeAsync(0);
    const before = bridge.calls.length;
    bridge.emit("knowledge:catalog-updated", "1");
    bridge.emit("knowledge:changed", { at: "1" });
    bridge.emit("knowledge:docs-updated", { sourceId: "s" });
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.calls.length - before).toBe(1);
  });

  it("reads again as many rows as it holds when the catalog changes, and shows them at once", async () => {
    // The catalog of six rows, two a page; a new row "n" comes in at the top.
    let rows = ["a", "b", "c", "d", "e", "f"];
    const bridge = new FakeBridge((_command, args) => {
      if (channelOf(args) !== "knowledge:list-page") return {};
      const at = Number((payloadOf(args) as { cursor?: string }).cursor ?? 0);
      return page(rows.slice(at, at + 2), at + 2 < rows.length ? String(at + 2) : null, rows.length);
    }).install();
    off = catalog.attach();
    await vi.waitFor(() => expect(catalog.snapshot().items).toHaveLength(2));
    await catalog.loadMore();
    await catalog.loadMore();
    expect(catalog.snapshot().items.map((item) => item.title)).toEqual(["a", "b", "c", "d", "e", "f"]);
    const seen: number[] = [];
    const stop = catalog.subscribe(() => seen.push(catalog.snapshot().items.length));
    rows = ["n", ...rows];
    bridge.emit("knowledge:catalog-updated", "2");
    await vi.waitFor(() => expect(catalog.snapshot().total).toBe(7));
    stop();
    expect(catalog.snapshot().items.map((item) => item.title)).toEqual(["n", "a", "b", "c", "d", "e"]);
    expect(catalog.snapshot().nextCursor).toBe("6");
    // The list never fell back to its first page while it read.
    expect(Math.min(...seen)).toBe(6);
  });
});
