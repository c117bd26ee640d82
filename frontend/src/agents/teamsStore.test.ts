import { afterEach, describe, expect, it, vi } from "vitest";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { teams } from "./teamsStore";

let off: (() => void) | undefined;
afterEach(() => {
  off?.();
  off = undefined;
  delete window.__VANTOR_IPC__;
});

const task = (id: string, status: string, session = "s1") => ({ id, collabSessionId: session, title: id, objective: id, status, memberId: null, dependsOnTaskIds: [] });
const taskEvent = (session: string, record: object) => ({ eventType: "runtime:collab-task-changed", payload: { collabSessionId: session, task: record } });

describe("the teams store", () => {
  it("applies a task event that came while the lists loaded on top of them, and drops the lists of a session left behind", async () => {
    const lists: Record<string, (value: unknown) => void> = {};
    const bridge = new FakeBridge((_command, args) => {
      const channel = channelOf(args);
      const sessionId = (payloadOf(args) as { sessionId?: string }).sessionId ?? "";
      if (channel === "team-runtime:list-sessions") return [{ id: "s1", title: "One" }, { id: "s2", title: "Two" }];
      if (channel === "team-runtime:list-tasks") return new Promise((resolve) => (lists[sessionId] = resolve));
      return [];
    }).install();
    off = teams.attach();
    await vi.waitFor(() => expect(lists["s1"]).toBeDefined());
    bridge.emit("runtime:event", taskEvent("s1", task("t1", "running")));
    lists["s1"]!([task("t1", "pending"), task("t2", "pending")]);
    await vi.waitFor(() => expect(teams.snapshot().view.tasks.map((item) => item.status)).toEqual(["running", "pending"]));

    teams.openSession("s2");
    await vi.waitFor(() => expect(lists["s2"]).toBeDefined());
    teams.openSession("s1");
    lists["s2"]!([task("x", "failed", "s2")]);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(teams.snapshot().open).toBe("s1");
    expect(teams.snapshot().view.tasks.map((item) => item.id)).not.toContain("x");
  });
});
