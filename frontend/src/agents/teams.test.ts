import { describe, expect, it } from "vitest";
import type { ReviewDocket, TeamSession, TeamTask } from "../ipc/agents";
import { applyDocketEvent, applySessionEvent, applyTeamEvent, type TeamView } from "./teams";

const task = (id: string, status: string) => ({ id, status, objective: id }) as TeamTask;
const view: TeamView = { members: [], tasks: [task("t1", "todo"), task("t2", "todo")], messages: [] };

describe("team events on the screen", () => {
  it("moves a task of the open session in place, and ignores another session's", () => {
    const moved = applyTeamEvent(view, "s1", "runtime:collab-task-changed", { collabSessionId: "s1", task: task("t2", "running") });
    expect(moved.tasks.map((item) => item.status)).toEqual(["todo", "running"]);
    expect(applyTeamEvent(view, "s1", "runtime:collab-task-changed", { collabSessionId: "s2", task: task("t2", "failed") })).toBe(view);
    expect(applyTeamEvent(view, "s1", "runtime:collab-task-changed", { collabSessionId: "s1", task: null })).toBe(view);
  });

  it("raises a docket of the open session from its event, and a decision updates its card", () => {
    const docket = { id: "d1", status: "pending", title: "Review", sessionId: "s1" } as ReviewDocket;
    const raised = applyDocketEvent([], "s1", { docket, docketId: "d1" });
    expect(raised).toEqual([docket]);
    expect(applyDocketEvent(raised, "s1", { docket: { ...docket, id: "d2", sessionId: "s2" } })).toBe(raised);
    expect(applyDocketEvent(raised, "s1", { docket: { ...docket, id: "d3", sessionId: null } })).toBe(raised);
    expect(applyDocketEvent(raised, "s1", { decision: { docketId: "d1", decision: "approved" } })[0]?.status).toBe("approved");
    expect(applyDocketEvent(raised, "s1", { decision: { docketId: "other", decision: "approved" } })).toEqual(raised);
  });

  it("follows a team's own record, adds a team just made, and ignores a change that names no team of its own", () => {
    const session = (id: string, status: string) => ({ id, status, title: id }) as TeamSession;
    const sessions = [session("s1", "active"), session("s2", "active")];
    expect(applySessionEvent(sessions, { collabSessionId: "s2", session: session("s2", "paused") })?.map((item) => item.status)).toEqual(["active", "paused"]);
    expect(applySessionEvent(sessions, { collabSessionId: "s3", session: session("s3", "active") })?.map((item) => item.id)).toEqual(["s1", "s2", "s3"]);
    expect(applySessionEvent(sessions, { collabSessionId: "s1", session: session("s2", "paused") })).toBe(sessions);
    expect(applySessionEvent(sessions, { collabSessionId: "s1" })).toBe(sessions);
    expect(applySessionEvent(undefined, { collabSessionId: "s1", session: session("s1", "paused") })).toBeUndefined();
  });
});
