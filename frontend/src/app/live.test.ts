import { afterEach, describe, expect, it } from "vitest";
import { channelOf, FakeBridge } from "../ipc/fakeBridge";
import { invoke } from "../ipc/core";
import { LiveValue } from "./live";

afterEach(() => {
  delete window.__VANTOR_IPC__;
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

const flush = () => new Promise((done) => setTimeout(done, 0));

describe("a live value", () => {
  it("loads when first attached and follows its event", async () => {
    const bridge = new FakeBridge(() => ({ ready: false })).install();
    const live = new LiveValue(() => invoke<{ ready: boolean }>("llm-readiness:get-state"), { event: "state" });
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
    const live = new LiveValue(() => invoke<{ ready: boolean }>("x"), { event: "state" });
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
    const live = new LiveValue(() => invoke<{ step: number }>("get"), { event: "progress" });
    const detach = live.attach();
    await flush();

    const plain = live.settle(invoke<{ step: number }>("quick").catch(() => ({ step: -1 })), (value) => value);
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
    const live = new LiveValue(() => invoke<{ version: number }>("x"), {
      event: "value",
      fromEvent: (payload) => (typeof payload === "object" && payload !== null ? (payload as { version: number }) : undefined),
      reloadOn: ["changed"],
    });
    const detach = live.attach();
    await flush();
    bridge.emit("value", "not a value");
    expect(live.snapshot().value).toEqual({ version: 1 });
    bridge.emit("changed", { updatedAt: "2" });
    await flush();
    expect(live.snapshot().value).toEqual({ version: 2 });
    detach();
  });

  it("keeps the back end's error, and the last good value, when a load fails", async () => {
    let fail = false;
    const bridge = new FakeBridge((_command, args) => {
      if (fail) return Promise.reject(new Error("状态锁已损坏"));
      return { channel: channelOf(args) };
    }).install();
    const live = new LiveValue(() => invoke<{ channel: string }>("db:get-settings"), { reloadOn: ["settings:updated"] });
    const detach = live.attach();
    await flush();
    fail = true;
    bridge.emit("settings:updated", {});
    await flush();
    expect(live.snapshot().value).toEqual({ channel: "db:get-settings" });
    expect(live.snapshot().error?.message).toBe("状态锁已损坏");
    detach();
  });

  it("loads again when attached again (a new page or screen), and shares one load between users", async () => {
    const bridge = new FakeBridge(() => ({})).install();
    const live = new LiveValue(() => invoke("x"));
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
