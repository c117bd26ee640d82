import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectionMonitor, connection, kBridgeConnectionEvent, type ConnectionState } from "./connection";
import { invoke, IpcError } from "./core";
import { FakeBridge, unreachable } from "./fakeBridge";

type Probe = "ok" | "refused" | "unreachable" | "hang";

// A monitor whose checks answer from a script, one entry a check (the last one repeats),
// and a record of every state it went through and of each time it came back.
const started: ConnectionMonitor[] = [];

function monitor(probes: Probe[], options: { idleEveryMs?: number } = {}) {
  const states: ConnectionState[] = [];
  let backs = 0;
  let checks = 0;
  const subject = new ConnectionMonitor({
    probe: () => {
      const next = probes[Math.min(checks, probes.length - 1)]!;
      checks += 1;
      if (next === "ok") return Promise.resolve("2.2.0");
      if (next === "refused") return Promise.reject(new Error("handler failed"));
      if (next === "unreachable") return Promise.reject(unreachable());
      return new Promise(() => {});
    },
    idleEveryMs: options.idleEveryMs ?? 10_000,
    busyEveryMs: 1_000,
    checkTimeoutMs: 3_000,
    lostAfter: 2,
  });
  started.push(subject);
  subject.subscribe((state) => states.push(state));
  subject.onBack(() => (backs += 1));
  return { subject, states, backs: () => backs, checks: () => checks };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  // A monitor left listening would keep the event bus from listening on the next bridge.
  for (const subject of started.splice(0)) subject.stop();
  vi.useRealTimers();
  connection.stop();
  connection.reached();
  delete window.__VANTOR_IPC__;
});

describe("the connection state", () => {
  it("doubts after a call that did not get through, is lost after a failed check, and comes back once a check gets through", async () => {
    const { subject, states, backs } = monitor(["unreachable", "unreachable", "ok"]);
    subject.start();
    subject.unreachable();
    expect(subject.state()).toBe("reconnecting");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(subject.state()).toBe("lost");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(subject.state()).toBe("lost");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(subject.state()).toBe("connected");
    expect(states).toEqual(["reconnecting", "lost", "connected"]);
    expect(backs()).toBe(1);
  });

  it("counts an answer that is a failure as reaching the back end", async () => {
    const { subject, states } = monitor(["refused"]);
    subject.start();
    subject.unreachable();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(subject.state()).toBe("connected");
    expect(states).toEqual(["reconnecting", "connected"]);
  });

  it("never calls a slow back end lost: a check that does not answer is only a doubt", async () => {
    const { subject, states } = monitor(["hang"], { idleEveryMs: 1_000 });
    subject.start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(subject.state()).toBe("reconnecting");
    expect(states).toEqual(["reconnecting"]);
  });

  it("follows what the bridge says: lost at once, and back after a check when it has a back end again", async () => {
    const bridge = new FakeBridge(() => null).install();
    const { subject, states, backs, checks } = monitor(["ok"]);
    subject.start();
    bridge.emit(kBridgeConnectionEvent, { state: "lost" });
    expect(subject.state()).toBe("lost");
    bridge.emit(kBridgeConnectionEvent, { state: "connected" });
    await vi.advanceTimersByTimeAsync(0);
    expect(subject.state()).toBe("connected");
    expect(states).toEqual(["lost", "connected"]);
    expect(backs()).toBe(1);
    expect(checks()).toBe(1);
    subject.stop();
    expect(bridge.listenerCount(kBridgeConnectionEvent)).toBe(0);
  });

  it("checks rarely while idle, often while something is watched, and not at all before it is started", async () => {
    const { subject, checks } = monitor(["ok"]);
    subject.watch();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(checks()).toBe(0);
    const stop = subject.start();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(checks()).toBe(5);
    const release = subject.watch();
    release();
    release();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(checks()).toBe(10);
    subject.stop();
    stop();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(checks()).toBe(10);
  });
});

describe("a call that does not reach the back end", () => {
  it("fails with our words, not the road's, and moves the page's state; the next answer brings it back", async () => {
    let reachable = false;
    new FakeBridge(() => (reachable ? "2.2.0" : Promise.reject(unreachable("TypeError: Failed to fetch")))).install();
    const error = await invoke("sessions:list").catch((reason: unknown) => reason);
    expect(error).toBeInstanceOf(IpcError);
    expect((error as IpcError).kind).toBe("transport");
    expect((error as IpcError).message).toBe("连不上 Vantor 服务。服务恢复后，页面会自动重新读取。");
    expect(connection.state()).toBe("reconnecting");
    reachable = true;
    await expect(invoke("sessions:list")).resolves.toBe("2.2.0");
    expect(connection.state()).toBe("connected");
  });
});
