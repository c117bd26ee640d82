import { afterEach, describe, expect, it, vi } from "vitest";
import { channelOf, FakeBridge } from "../ipc/fakeBridge";
import { invoke } from "../ipc/core";

// These cases are about the reads, not any one channel: the names are made up.
const call = invoke as unknown as <T>(channel: string, payload?: unknown) => Promise<T>;
import { kBurstMs, LiveValue } from "./live";

afterEach(() => {
  vi.useRealTimers();
  delete window.__VANTOR_IPC__;
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

const flush = () => new Promise((done) => setTimeout(done, 0));
// Past the burst of change notices, and the read it started answered.
const pastBurst = () => new Promise((done) => setTimeout(done, kBurstMs * 2));

describe("a live value", () => {
  it("loads when first attached and follows its event", async () => {
    const bridge = new FakeBridge(() => ({ ready: false })).install();
    const live = new LiveValue(() => call<{ ready: boolean }>("llm-readiness:get-state"), { event: "state" });
    const detach = live.attach();
    await flush();
    expect(live.snapshot().value).toEqual({ ready: false });
    bridge.emit("state", { ready: true });
    expect(live.snapshot().value).toEqual({ ready: true });
    detach();
    expect(bridge.listenerCount("state")).toBe(0);
  });

  it("an event that arrives while the load is under way is not overwritten by its answer", async () => {
    const answer = deferred<unknown>();
    const bridge = new FakeBridge(() => answer.promise).install();
    const live = new LiveValue(() => call<{ ready: boolean }>("x"), { event: "state" });
    const detach = live.attach();
    bridge.emit("state", { ready: true });
    answer.resolve({ ready: false });
    await flush();
    expect(live.snapshot()).toMatchObject({ value: { ready: true }, loading: false });
    detach();
  });

  it("a change's answer sets the value, unless an event came after the call and is newer", async () => {
    const bridge = new FakeBridge((_command, args) => (channelOf(args) === "get" ? { step: 0 } : answer.promise)).install();
    const answer = deferred<unknown>();
    const live = new LiveValue(() => call<{ step: number }>("get"), { event: "progress" });
    const detach = live.attach();
    await flush();

    const plain = live.settle(call<{ step: number }>("quick").catch(() => ({ step: -1 })), (value) => value);
    answer.resolve({ step: 1 });
    await plain;
    expect(live.snapshot().value).toEqual({ step: 1 });

    const slow = deferred<{ step: number }>();
    const overtaken = live.settle(slow.promise, (value) => value);
    bridge.emit("progress", { step: 2 });
    bridge.emit("progress", { step: 3 });
    slow.resolve({ step: 2 });
    await overtaken;
    expect(live.snapshot().value).toEqual({ step: 3 });
    detach();
  });

  it("ignores payloads the reader refuses, and reads again on a change notice", async () => {
    let version = 0;
    const bridge = new FakeBridge(() => ({ version: ++version })).install();
    const live = new LiveValue(() => call<{ version: number }>("x"), {
      event: "value",
      fromEvent: (payload) => (typeof payload === "object" && payload !== null ? (payload as { version: number }) : undefined),
      reloadOn: ["changed"],
    });
    const detach = live.attach();
    await flush();
    bridge.emit("value", "not a value");
    expect(live.snapshot().value).toEqual({ version: 1 });
    bridge.emit("changed", { updatedAt: "2" });
    await pastBurst();
    expect(live.snapshot().value).toEqual({ version: 2 });
    detach();
  });

  it("keeps the back end's error, and the last good value, when a load fails", async () => {
    let fail = false;
    const bridge = new FakeBridge((_command, args) => {
      if (fail) return Promise.reject(new Error("状态锁已损坏"));
      return { channel: channelOf(args) };
    }).install();
    const live = new LiveValue(() => call<{ channel: string }>("db:get-settings"), { reloadOn: ["settings:updated"] });
    const detach = live.attach();
    await flush();
    fail = true;
    bridge.emit("settings:updated", {});
    await pastBurst();
    expect(live.snapshot().value).toEqual({ channel: "db:get-settings" });
    expect(live.snapshot().error?.message).toBe("状态锁已损坏");
    detach();
  });

  it("loads again when attached again (a new page or screen), and shares one load between users", async () => {
    const bridge = new FakeBridge(() => ({})).install();
    const live = new LiveValue(() => call("x"));
    const first = live.attach();
    const second = live.attach();
    await flush();
    expect(bridge.calls).toHaveLength(1);
    first();
    second();
    live.attach()();
    await flush();
    expect(bridge.calls).toHaveLength(2);
  });
});

// A back end whose answers the test gives one by one, in any order.
function heldAnswers() {
  const held: { channel: string; resolve: (value: unknown) => void; reject: (reason: Error) => void }[] = [];
  const bridge = new FakeBridge(
    (_command, args) => new Promise((resolve, reject) => held.push({ channel: channelOf(args), resolve, reject })),
  ).install();
  return { bridge, held };
}

describe("a live value read again", () => {
  it("reads once after a burst of change notices, and never two reads at once", async () => {
    vi.useFakeTimers();
    const { bridge, held } = heldAnswers();
    const live = new LiveValue(() => call<{ n: number }>("list"), { reloadOn: ["changed", "other"] });
    const detach = live.attach();
    expect(held).toHaveLength(1);
    // Five notices in a burst while the first read is still out: nothing starts beside it.
    for (let i = 0; i < 5; i += 1) {
      bridge.emit(i % 2 ? "other" : "changed", {});
      await vi.advanceTimersByTimeAsync(20);
    }
    await vi.advanceTimersByTimeAsync(kBurstMs * 3);
    expect(held).toHaveLength(1);
    expect(live.snapshot().loading).toBe(true);
    held[0]!.resolve({ n: 1 });
    await vi.advanceTimersByTimeAsync(0);
    // The first answer is shown, and the one read the burst asked for follows it.
    expect(live.snapshot()).toMatchObject({ value: { n: 1 }, loading: true });
    expect(held).toHaveLength(2);
    held[1]!.resolve({ n: 2 });
    await vi.advanceTimersByTimeAsync(kBurstMs * 3);
    expect(live.snapshot()).toMatchObject({ value: { n: 2 }, loading: false });
    expect(held).toHaveLength(2);

    // A burst with no read under way: one read, once the burst is over.
    for (let i = 0; i < 4; i += 1) {
      bridge.emit("changed", {});
      await vi.advanceTimersByTimeAsync(kBurstMs / 4);
    }
    expect(live.snapshot().loading).toBe(true);
    await vi.advanceTimersByTimeAsync(kBurstMs);
    expect(held).toHaveLength(3);
    held[2]!.resolve({ n: 3 });
    await vi.advanceTimersByTimeAsync(kBurstMs * 3);
    expect(held).toHaveLength(3);
    expect(live.snapshot()).toMatchObject({ value: { n: 3 }, loading: false });
    detach();
  });

  it("a reload asked during a read answers after the read that follows it, never with the older answer", async () => {
    const { held } = heldAnswers();
    const live = new LiveValue(() => call<string>("list"));
    const seen: (string | undefined)[] = [];
    live.subscribe(() => seen.push(live.snapshot().value));
    const detach = live.attach();
    // Three callers (a save, a retry, the back end back) while the first read is out.
    let answered = 0;
    const calls = [live.reload(), live.reload(), live.reload()].map((call) => call.then(() => (answered += 1)));
    await flush();
    expect(held).toHaveLength(1);
    held[0]!.resolve("before the save");
    await flush();
    expect(answered).toBe(0);
    expect(held).toHaveLength(2);
    expect(live.snapshot().loading).toBe(true);
    held[1]!.resolve("after the save");
    await Promise.all(calls);
    expect(answered).toBe(3);
    expect(live.snapshot()).toMatchObject({ value: "after the save", loading: false });
    expect(seen.filter((value, i) => i === 0 || value !== seen[i - 1])).toEqual([undefined, "before the save", "after the save"]);
    detach();
  });

  it("an event that comes during a read is kept over that read's answer, and the read asked after it is taken", async () => {
    const { bridge, held } = heldAnswers();
    const live = new LiveValue(() => call<{ step: number }>("get"), { event: "progress" });
    const detach = live.attach();
    void live.reload();
    bridge.emit("progress", { step: 5 });
    held[0]!.resolve({ step: 4 });
    await flush();
    expect(live.snapshot()).toMatchObject({ value: { step: 5 }, loading: true });
    held[1]!.resolve({ step: 6 });
    await flush();
    expect(live.snapshot()).toMatchObject({ value: { step: 6 }, loading: false });
    detach();
  });

  it("a failed read keeps the last value and says why; the next good read clears it", async () => {
    const { bridge, held } = heldAnswers();
    const live = new LiveValue(() => call<string[]>("list"), { reloadOn: ["changed"] });
    const detach = live.attach();
    held[0]!.resolve(["a"]);
    await flush();
    bridge.emit("changed", {});
    await pastBurst();
    held[1]!.reject(new Error("数据库被锁定"));
    await flush();
    expect(live.snapshot()).toMatchObject({ value: ["a"], loading: false });
    expect(live.snapshot().error?.message).toBe("数据库被锁定");
    void live.reload();
    held[2]!.resolve(["a", "b"]);
    await flush();
    expect(live.snapshot()).toMatchObject({ value: ["a", "b"], error: undefined, loading: false });
    detach();
  });

  it("a value no screen shows drops the reads only due, and reads anew when shown again", async () => {
    vi.useFakeTimers();
    const { bridge, held } = heldAnswers();
    const live = new LiveValue(() => call<number>("list"), { reloadOn: ["changed"] });
    const detach = live.attach();
    held[0]!.resolve(1);
    await vi.advanceTimersByTimeAsync(0);
    bridge.emit("changed", {});
    detach();
    await vi.advanceTimersByTimeAsync(kBurstMs * 3);
    expect(held).toHaveLength(1);
    expect(live.snapshot()).toMatchObject({ value: 1, loading: false });
    const again = live.attach();
    expect(held).toHaveLength(2);
    again();
  });
});
