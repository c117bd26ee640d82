// The Kestrix store against a fake back end: its lists are read one at a time, and the
// runner's ticks read them again only when the state they carry says the lists changed.
import { afterEach, describe, expect, it, vi } from "vitest";
import { kBurstMs } from "../app/live";
import { channelOf, FakeBridge } from "../ipc/fakeBridge";
import { errorText } from "../ui";
import { kestrix } from "./store";

let detach: (() => void) | undefined;
afterEach(() => {
  detach?.();
  detach = undefined;
  vi.useRealTimers();
  delete window.__VANTOR_IPC__;
});

const task = (id: string, name: string, lastRunAt: string | null = null) => ({
  id, name, enabled: true, mode: "interval", prompt: "p", intervalMinutes: 30, lastRunAt,
});

// The runner's state as the back end sends it: the tick times move on every tick.
function runnerState(tick: number, scheduled: ReturnType<typeof task>[], inFlight: string[] = []) {
  return {
    enabled: true, isTicking: true, intervalMinutes: 20, maxAutomationPerTick: 2, lockState: "owner",
    inFlightTaskIds: inFlight, inFlightLongCycleTaskIds: [], currentAutomationTaskId: inFlight[0] ?? null, heartbeatInFlight: false,
    lastTickAt: String(1_000 + tick * 1_500), nextTickAt: String(2_500 + tick * 1_500), lastError: null,
    heartbeat: { enabled: true }, scheduledTasks: Object.fromEntries(scheduled.map((entry) => [entry.id, entry])), longCycleTasks: {},
  };
}

// A back end whose scheduled-task answers wait until the test gives them when `hold`
// is set; the runner's state is `status` (a failure when it is an Error).
function backEnd(options: { status: () => unknown; scheduled: () => unknown[] }) {
  let hold = false;
  const owed: { resolve: (value: unknown) => void }[] = [];
  const bridge = new FakeBridge((command, args) => {
    if (command === "kestrix_runner_status") {
      const status = options.status();
      return status instanceof Error ? Promise.reject(status) : status;
    }
    const channel = channelOf(args);
    if (channel === "kestrix:runner-list-scheduled") {
      const answer = options.scheduled();
      return hold ? new Promise((resolve) => owed.push({ resolve: () => resolve(answer) })) : answer;
    }
    if (channel === "kestrix:task-list") return { items: [] };
    return [];
  }).install();
  const listReads = () => bridge.calls.filter((call) => call.command === "ipc_invoke" && channelOf(call.args) === "kestrix:runner-list-scheduled").length;
  return { bridge, listReads, owed, holdAnswers: (on: boolean) => (hold = on) };
}

// Lets every answer given so far be taken (each list is a few calls deep).
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await vi.advanceTimersByTimeAsync(0);
}

const names = () => kestrix.snapshot().tasks.map((entry) => entry.name);

describe("the Kestrix store", () => {
  it("reads its lists again on a tick only when the tasks or the runs under way changed", async () => {
    vi.useFakeTimers();
    let scheduled = [task("t1", "晨间巡检")];
    const back = backEnd({ status: () => runnerState(0, scheduled), scheduled: () => scheduled });
    detach = kestrix.attach();
    await settle();
    expect(back.listReads()).toBe(1);
    expect(names()).toEqual(["晨间巡检"]);

    // Ten ticks of a running runner that change nothing but their times: no read, the
    // state shown follows each.
    for (let tick = 1; tick <= 10; tick += 1) {
      back.bridge.emit("kestrix:runner-status", runnerState(tick, scheduled));
      await vi.advanceTimersByTimeAsync(1_500);
    }
    expect(back.listReads()).toBe(1);
    expect(kestrix.snapshot().status?.lastTickAt).toBe(String(1_000 + 10 * 1_500));

    // A task added elsewhere comes only in the runner's state: read once.
    scheduled = [...scheduled, task("t2", "周报")];
    back.bridge.emit("kestrix:runner-status", runnerState(11, scheduled));
    await vi.advanceTimersByTimeAsync(kBurstMs * 2);
    await settle();
    expect(back.listReads()).toBe(2);
    expect(names()).toEqual(["晨间巡检", "周报"]);

    // A run starts and ends: the runs under way change twice, a read each time; the
    // tick after it changes nothing.
    back.bridge.emit("kestrix:runner-status", runnerState(12, scheduled, ["t1"]));
    await vi.advanceTimersByTimeAsync(1_500);
    scheduled = [task("t1", "晨间巡检", "2026-05-01T08:00:00Z"), task("t2", "周报")];
    back.bridge.emit("kestrix:runner-status", runnerState(13, scheduled));
    await vi.advanceTimersByTimeAsync(1_500);
    back.bridge.emit("kestrix:runner-status", runnerState(14, scheduled));
    await vi.advanceTimersByTimeAsync(1_500);
    await settle();
    expect(back.listReads()).toBe(4);
    expect(kestrix.snapshot().tasks[0]?.lastRunAt).toBe("2026-05-01T08:00:00Z");
  });

  it("with no runner state read at the start, the first tick reads the lists, the next ones do not", async () => {
    vi.useFakeTimers();
    const scheduled = [task("t1", "晨间巡检")];
    let status: () => unknown = () => new Error("状态锁已损坏");
    const back = backEnd({ status: () => status(), scheduled: () => scheduled });
    detach = kestrix.attach();
    await settle();
    expect(errorText(kestrix.snapshot().statusUnread?.reason)).toBe("状态锁已损坏");
    expect(back.listReads()).toBe(1);
    status = () => runnerState(1, scheduled);
    for (let tick = 1; tick <= 4; tick += 1) {
      back.bridge.emit("kestrix:runner-status", runnerState(tick, scheduled));
      await vi.advanceTimersByTimeAsync(1_500);
    }
    expect(back.listReads()).toBe(2);
  });

  it("reads one list at a time: a change during a read reads once more after it, and the older answer never wins", async () => {
    vi.useFakeTimers();
    let scheduled = [task("t1", "晨间巡检")];
    const back = backEnd({ status: () => runnerState(0, scheduled), scheduled: () => scheduled });
    detach = kestrix.attach();
    await settle();
    back.holdAnswers(true);

    // A run ends (its event, its checkpoint) while the user's own change asks too.
    back.bridge.emit("kestrix:task-event", { eventType: "task_completed", taskId: "t1", taskName: "晨间巡检" });
    back.bridge.emit("runtime:event", { eventType: "runtime:checkpoint", payload: { checkpointType: "task.finish" } });
    kestrix.refreshSoon();
    await vi.advanceTimersByTimeAsync(kBurstMs * 2);
    expect(back.listReads()).toBe(2);
    // Announced during that read: one more read, after it, whatever else comes.
    scheduled = [task("t1", "晨间巡检"), task("t2", "周报")];
    back.bridge.emit("kestrix:task-event", { eventType: "task_completed", taskId: "t2", taskName: "周报" });
    await vi.advanceTimersByTimeAsync(kBurstMs * 2);
    kestrix.refreshSoon();
    await vi.advanceTimersByTimeAsync(kBurstMs * 2);
    expect(back.listReads()).toBe(2);
    expect(back.owed).toHaveLength(1);

    back.owed.shift()!.resolve(undefined);
    await settle();
    expect(names()).toEqual(["晨间巡检"]);
    expect(back.listReads()).toBe(3);
    back.owed.shift()!.resolve(undefined);
    await vi.advanceTimersByTimeAsync(kBurstMs * 2);
    await settle();
    expect(names()).toEqual(["晨间巡检", "周报"]);
    expect(back.listReads()).toBe(3);
    expect(kestrix.snapshot().announcement).toContain("周报");
  });
});
