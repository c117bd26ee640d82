import { describe, expect, it } from "vitest";
import type { MediaJob } from "../ipc/media";
import { cancelledByUser, emptyQueue, jobError, reduceQueue, statusGroup } from "./queue";

function job(id: string, status: string, extra: Partial<MediaJob> = {}): MediaJob {
  return {
    jobId: id,
    kind: "image",
    status,
    source: "generation_studio",
    priority: "interactive",
    providerKey: "openai-compatible",
    providerModel: null,
    createdAt: id.replace(/\D/g, ""),
    updatedAt: "1",
    completedAt: null,
    archivedAt: null,
    cancelReason: null,
    request: { prompt: id },
    result: null,
    attempt: { attemptNo: 1, status, lastError: null, retryNotBeforeAt: null },
    artifacts: [],
    recentEvents: [],
    ...extra,
  };
}

describe("the media queue", () => {
  it("keeps what an event said over the older answer of a load that was under way", () => {
    let state = reduceQueue(emptyQueue(), { type: "load-start" });
    state = reduceQueue(state, { type: "updated", job: job("j2", "completed") });
    state = reduceQueue(state, { type: "updated", job: job("j3", "queued") });
    state = reduceQueue(state, { type: "loaded", jobs: [job("j1", "failed"), job("j2", "submitting")] });
    expect(state.jobs.get("j2")!.status).toBe("completed");
    expect(state.jobs.get("j3")!.status).toBe("queued");
    expect(state.order).toEqual(["j3", "j2", "j1"]);
    // After the load, events apply as they come.
    state = reduceQueue(state, { type: "updated", job: job("j1", "queued") });
    expect(state.jobs.get("j1")!.status).toBe("queued");
  });

  it("drops an archived job from the queue unless archived jobs are shown", () => {
    let state = reduceQueue(emptyQueue(), { type: "loaded", jobs: [job("j1", "failed"), job("j2", "completed", { archivedAt: "5" })] });
    expect(state.order).toEqual(["j1"]);
    state = reduceQueue(state, { type: "updated", job: job("j1", "failed", { archivedAt: "9" }) });
    expect(state.order).toEqual([]);
    let shown = reduceQueue(emptyQueue(true), { type: "loaded", jobs: [job("j2", "completed", { archivedAt: "5" })] });
    shown = reduceQueue(shown, { type: "updated", job: job("j1", "failed", { archivedAt: "9" }) });
    expect(shown.order).toEqual(["j2", "j1"]);
  });

  it("keeps only the newest log lines of a job", () => {
    let state = emptyQueue();
    for (let i = 0; i < 30; i++) state = reduceQueue(state, { type: "log", line: { jobId: "j1", message: `m${i}`, payload: null, createdAt: "" } });
    const lines = state.logs.get("j1")!;
    expect(lines).toHaveLength(20);
    expect(lines.at(-1)!.message).toBe("m29");
  });

  it.each([
    ["queued", "queued"],
    ["submitting", "running"],
    ["polling", "running"],
    ["downloading", "running"],
    ["completed", "succeeded"],
    ["dead_lettered", "failed"],
    ["cancelled", "cancelled"],
  ])("reads status %s as %s", (status, group) => {
    expect(statusGroup(status)).toBe(group);
  });

  it("shows the error the back end gave, whichever field it is in", () => {
    expect(jobError(job("j1", "failed", { attempt: { attemptNo: 1, status: "failed", lastError: "HTTP 400 nope", retryNotBeforeAt: null } }))).toBe("HTTP 400 nope");
    expect(jobError(job("j1", "failed", { result: { error: "quota" } }))).toBe("quota");
    expect(jobError(job("j1", "cancelled", { cancelReason: "User requested cancellation" }))).toBe("User requested cancellation");
    expect(jobError(job("j1", "completed", { attempt: { attemptNo: 1, status: "completed", lastError: "old", retryNotBeforeAt: null } }))).toBeNull();
  });

  it.each([
    ["cancelled", "User requested cancellation", true],
    ["cancelled", null, true],
    ["cancelled", "provider task was withdrawn", false],
    ["failed", "User requested cancellation", false],
  ])("tells a cancel of the user's own (%s, %s) from one with another reason", (status, cancelReason, byUser) => {
    expect(cancelledByUser(job("j1", status, { cancelReason }))).toBe(byUser);
  });
});
