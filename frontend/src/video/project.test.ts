import { describe, expect, it } from "vitest";
import { addLibraryClip, addTrack, deleteTrack, itemsOf, layOut, splitItem, trimItem, type JsonObject } from "./project";

const project = (items: JsonObject[], extra: JsonObject = {}): JsonObject => ({
  tracks: [{ id: "V1", kind: "video", name: "V1", order: 0 }],
  assets: [],
  items,
  ...extra,
});
const clip = (over: JsonObject = {}): JsonObject => ({ id: "item-1", type: "media", trackId: "V1", assetId: "a", fromMs: 1000, durationMs: 4000, trimInMs: 200, ...over });

describe("splitting a clip", () => {
  it("cuts at the instant, the right part later in the media, keeping every other field of the clip", () => {
    const { project: next, newId } = splitItem(project([clip({ style: { color: "#fff" }, custom: 7 })]), "item-1", 2500, 5000);
    const items = (next.items as JsonObject[]).map(({ id, fromMs, durationMs, trimInMs, custom }) => ({ id, fromMs, durationMs, trimInMs, custom }));
    expect(items).toEqual([
      { id: "item-1", fromMs: 1000, durationMs: 1500, trimInMs: 200, custom: 7 },
      { id: newId, fromMs: 2500, durationMs: 2500, trimInMs: 1700, custom: 7 },
    ]);
    expect(newId).toBe("item-5000");
  });

  it.each([
    ["at the clip's start", 1000],
    ["inside its first half second", 1400],
    ["inside its last half second", 4700],
    ["past its end", 6000],
  ])("leaves the project as it was when the cut is %s", (_, at) => {
    const before = project([clip()]);
    expect(splitItem(before, "item-1", at).project).toBe(before);
  });

  it("gives the new part an id no item or asset has, even within one millisecond", () => {
    const taken = project([clip(), clip({ id: "item-9", fromMs: 9000 }), clip({ id: "item-9001", fromMs: 12000 })], { assets: [{ id: "item-9000" }] });
    expect(splitItem(taken, "item-1", 3000, 9).newId).toBe("item-10");
    expect(splitItem(taken, "item-1", 3000, 9000).newId).toBe("item-9002");
  });
});

describe("trimming a clip", () => {
  it.each([
    // edge, delta, expected [fromMs, durationMs, trimInMs]
    ["start", 500, [1500, 3500, 700]],
    // The start cannot reach before the media's first frame.
    ["start", -900, [800, 4200, 0]],
    // Nor leave less than the shortest clip.
    ["start", 3900, [4500, 500, 3700]],
    ["end", -3800, [1000, 500, 200]],
    ["end", 1000, [1000, 5000, 200]],
  ] as const)("%s by %i ms", (edge, delta, expected) => {
    const [item] = itemsOf(trimItem(project([clip()]), "item-1", edge, delta));
    expect([item!.fromMs, item!.durationMs, item!.trimInMs]).toEqual(expected);
  });
});

describe("tracks and library clips", () => {
  it("numbers a new track after the highest of its letter and deletes only empty tracks", () => {
    const start = project([clip()], { tracks: [{ id: "V1", kind: "video", order: 0 }, { id: "V10", kind: "video", order: 1 }, { id: "A1", kind: "audio", order: 2 }] });
    const { project: more, id } = addTrack(start, "video");
    expect(id).toBe("V11");
    expect(deleteTrack(more, "V1")).toBe(more);
    expect((deleteTrack(more, "V11").tracks as JsonObject[]).map((track) => track.id)).toEqual(["V1", "V10", "A1"]);
  });

  it("puts a library clip at the end of the first track of its kind, adding that track when there is none", () => {
    const start = project([clip()], { tracks: [{ id: "V1", kind: "video", order: 0 }] });
    const audio = { id: "m-1", title: "voice.mp3", mimeType: "audio/mpeg", path: "/w/voice.mp3", kind: "audio" as const };
    const { project: once } = addLibraryClip(start, audio, 1);
    const { project: twice, itemId } = addLibraryClip(once, audio, 1);
    const added = itemsOf(twice).filter((item) => item.assetId === "m-1");
    expect(added.map((item) => [item.trackId, item.fromMs])).toEqual([
      ["A1", 0],
      ["A1", 3000],
    ]);
    expect(itemId).toBe("item-3");
    // The asset is registered once, with the path the render and transcription read.
    expect((twice.assets as JsonObject[]).filter((asset) => asset.id === "m-1")).toEqual([expect.objectContaining({ kind: "audio", src: "/w/voice.mp3" })]);
  });
});

describe("laying the timeline out", () => {
  const tracks = [
    { id: "M1", kind: "motion", order: 0 },
    { id: "V1", kind: "video", order: 1 },
    { id: "V2", kind: "video", order: 2 },
    { id: "S1", kind: "subtitle", order: 3 },
  ];
  const at = (id: string, trackId: string, fromMs: number, durationMs: number, type = "media"): JsonObject => ({ id, type, trackId, fromMs, durationMs });

  it("packs the first video track in the order of the starts and keeps the other tracks from overlapping", () => {
    const before: JsonObject = {
      tracks,
      items: [
        at("m", "M1", 500, 9000, "motion"),
        at("b", "V1", 4000, 3000),
        at("a", "V1", 1000, 2000),
        at("c", "V2", 1000, 2000),
        at("d", "V2", 2500, 1000),
        at("e", "S1", 9000, 1000, "subtitle"),
      ],
    };
    const after = itemsOf(layOut(before)).map((item) => [item.id, item.fromMs]);
    expect(after).toEqual([
      ["m", 500],
      ["b", 2000],
      ["a", 0],
      ["c", 1000],
      ["d", 3000],
      ["e", 9000],
    ]);
    // A laid-out timeline is left as it is, the same object.
    const settled = layOut(before);
    expect(layOut(settled)).toBe(settled);
  });
});
