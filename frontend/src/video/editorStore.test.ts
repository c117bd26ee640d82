import { describe, expect, it } from "vitest";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { EditorStore } from "./editorStore";
import { moveItem, type JsonObject } from "./project";

// A back end holding one project in memory, with saves and marker adds that wait until
// the test lets them answer.
function backEnd() {
  let stored: JsonObject = {
    tracks: [{ id: "V1", kind: "video", order: 0 }, { id: "V2", kind: "video", order: 1 }],
    items: [{ id: "a", type: "media", trackId: "V2", fromMs: 0, durationMs: 1000 }],
    markers: [],
  };
  const held: (() => void)[] = [];
  const saves: JsonObject[] = [];
  let failNextSave: string | undefined;
  const bridge = new FakeBridge(async (_command, args) => {
    const channel = channelOf(args);
    const payload = payloadOf(args) as { project?: JsonObject };
    const state = { state: {}, success: true };
    if (channel === "manuscripts:get-editor-project") return { project: stored, state: {}, success: true };
    if (channel === "manuscripts:get-editor-runtime-state") return { state: { canUndo: false, canRedo: false }, success: true };
    if (channel === "manuscripts:save-editor-project") {
      await new Promise<void>((resolve) => held.push(resolve));
      if (failNextSave) {
        const error = failNextSave;
        failNextSave = undefined;
        return { success: false, error };
      }
      saves.push(payload.project!);
      stored = payload.project!;
      return state;
    }
    if (channel === "manuscripts:add-editor-project-marker") {
      await new Promise<void>((resolve) => held.push(resolve));
      stored = { ...stored, markers: [{ id: "marker-1", frame: 0, label: "", color: "#3B82F6" }] };
      return state;
    }
    throw new Error(`unexpected ${channel}`);
  }).install();
  const release = async () => {
    while (held.length === 0) await new Promise((resolve) => setTimeout(resolve, 0));
    held.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  // Lets every call still waiting answer, those it starts included.
  const drain = async () => {
    for (let round = 0; round < 5; round += 1) {
      while (held.length > 0) held.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  };
  return { bridge, saves, release, drain, stored: () => stored, failSave: (text: string) => (failNextSave = text) };
}

const starts = (project: JsonObject | undefined) => ((project?.items ?? []) as JsonObject[]).map((item) => item.fromMs);

describe("the editor's saves", () => {
  it("sends the newest project after a slow save, so a burst of edits is one more save, not one each", async () => {
    const server = backEnd();
    const store = new EditorStore("p");
    await store.load();
    store.edit((p) => moveItem(p, "a", 100));
    store.edit((p) => moveItem(p, "a", 200));
    store.edit((p) => moveItem(p, "a", 300));
    await server.release();
    await server.release();
    await store.settled();
    expect(server.saves.map(starts)).toEqual([[100], [300]]);
    expect(store.snapshot().saveStatus).toBe("saved");
  });

  it("takes no edit while the back end changes the project, so a marker is not saved over", async () => {
    const server = backEnd();
    const store = new EditorStore("p");
    await store.load();
    const adding = store.run(() => import("../ipc/video").then((video) => video.addMarker("p", { frame: 0 })));
    await new Promise((resolve) => setTimeout(resolve, 0));
    store.edit((p) => moveItem(p, "a", 500));
    await server.release();
    await adding;
    await server.drain();
    await store.settled();
    expect(server.saves).toEqual([]);
    expect(server.stored().markers).toHaveLength(1);
    expect(store.snapshot().project?.markers).toHaveLength(1);
    expect(starts(store.snapshot().project)).toEqual([0]);
  });

  it("shows a refused save as failed with the back end's words and goes back to what the back end holds", async () => {
    const server = backEnd();
    const store = new EditorStore("p");
    await store.load();
    server.failSave("磁盘已满");
    store.edit((p) => moveItem(p, "a", 700));
    expect(starts(store.snapshot().project)).toEqual([700]);
    await server.release();
    await store.settled();
    expect(store.snapshot().saveStatus).toBe("failed");
    expect(String(store.snapshot().actionError)).toContain("磁盘已满");
    expect(starts(store.snapshot().project)).toEqual([0]);
  });

  it("keeps the user's project shown when another window saved first, takes nothing over it until they pick, and saves it over the version shown", async () => {
    // A back end that versions its project: a save naming an older version is refused.
    let stored: JsonObject = {
      tracks: [{ id: "V1", kind: "video", order: 0 }, { id: "V2", kind: "video", order: 1 }],
      items: [{ id: "a", type: "media", trackId: "V2", fromMs: 0, durationMs: 1000 }],
      markers: [],
    };
    let version = 1;
    const bases: unknown[] = [];
    new FakeBridge(async (_command, args) => {
      const channel = channelOf(args);
      const payload = payloadOf(args) as { project?: JsonObject; baseVersion?: string };
      if (channel === "manuscripts:get-editor-project") return { project: stored, state: {}, version: `v${version}`, success: true };
      if (channel === "manuscripts:get-editor-runtime-state") return { state: { canUndo: false, canRedo: false }, success: true };
      if (channel === "manuscripts:save-editor-project") {
        bases.push(payload.baseVersion);
        if (payload.baseVersion !== `v${version}`) {
          return { success: false, reason: "conflict", error: "changed elsewhere", currentContent: JSON.stringify(stored), currentVersion: `v${version}` };
        }
        stored = payload.project!;
        version += 1;
        return { state: {}, version: `v${version}`, success: true };
      }
      throw new Error(`unexpected ${channel}`);
    }).install();
    const store = new EditorStore("p");
    await store.load();
    // The other window's save.
    stored = { ...stored, items: [{ id: "a", type: "media", trackId: "V2", fromMs: 0, durationMs: 2000 }] };
    version += 1;

    store.edit((p) => moveItem(p, "a", 400));
    await store.settled();
    const refused = store.snapshot();
    expect(refused.saveStatus).toBe("conflict");
    expect(refused.conflict?.theirsVersion).toBe("v2");
    expect(refused.conflict?.theirs).toContain('"durationMs": 2000');
    expect(starts(refused.project)).toEqual([400]);
    // Neither an edit nor a back-end change is taken while the user has not picked.
    store.edit((p) => moveItem(p, "a", 800));
    expect(await store.undo()).toBeUndefined();
    expect(starts(store.snapshot().project)).toEqual([400]);

    store.keepMine();
    await store.settled();
    expect(bases).toEqual(["v1", "v2"]);
    expect(store.snapshot().saveStatus).toBe("saved");
    expect(store.snapshot().conflict).toBeUndefined();
    expect(starts(stored)).toEqual([400]);
  });
});

