import { describe, expect, it } from "vitest";
import type { MediaAsset } from "../ipc/library";
import { filterPayload, formatDuration, kindOf, noFilter, tileImageOf } from "./gallery";

const asset = (extra: Partial<MediaAsset>): MediaAsset => ({ id: "media-1", exists: true, ...extra });

describe("the gallery's filters as the list channel takes them", () => {
  // 2026-03-10 15:30 local time.
  const now = new Date(2026, 2, 10, 15, 30).getTime();
  it.each([
    [noFilter, {}],
    [{ ...noFilter, kind: "video" as const }, { kind: "video" }],
    [{ ...noFilter, source: "generated", tag: "spring" }, { source: "generated", projectId: "spring" }],
    [{ ...noFilter, date: "today" as const }, { sinceMs: new Date(2026, 2, 10).getTime() }],
    [{ ...noFilter, date: "week" as const }, { sinceMs: now - 7 * 86_400_000 }],
    [{ ...noFilter, date: "month" as const, kind: "audio" as const }, { kind: "audio", sinceMs: now - 30 * 86_400_000 }],
  ])("%o", (filter, payload) => {
    expect(filterPayload(filter, now)).toEqual(payload);
  });
});

describe("an asset's kind, length and tile picture", () => {
  it.each([
    [{ mimeType: "video/*" }, "video"],
    [{ mimeType: "audio/mpeg" }, "audio"],
    [{ mimeType: null, relativePath: "imports/a.PNG" }, "image"],
    [{ mimeType: null, absolutePath: "/x/take.mov" }, "video"],
    [{ mimeType: null, relativePath: "voice.m4a" }, "audio"],
    [{ mimeType: "application/pdf", relativePath: "a.png" }, "file"],
  ])("%o is %s", (fields, kind) => {
    expect(kindOf(asset(fields))).toBe(kind);
  });

  it.each([
    [0, "0:00"],
    [2_600, "0:03"],
    [65_000, "1:05"],
    [3_723_000, "1:02:03"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it("shows the back end's still, a picture's own file only when none can be made, and never a web address", () => {
    const picture = asset({ mimeType: "image/png", absolutePath: "/w/media/a.png" });
    const ready = { assetId: "media-1", state: "ready" as const, thumbnailUrl: "file:///w/media/thumbnails/k.jpg", durationMs: null, waveform: null };
    expect(tileImageOf(picture, ready)).toBe(`/asset?path=${encodeURIComponent("/w/media/thumbnails/k.jpg")}`);
    expect(tileImageOf(picture, { ...ready, state: "pending", thumbnailUrl: null })).toBeUndefined();
    expect(tileImageOf(picture, { ...ready, state: "none", thumbnailUrl: null })).toBe(`/asset?path=${encodeURIComponent("/w/media/a.png")}`);
    expect(tileImageOf(asset({ mimeType: "video/mp4", thumbnailUrl: "https://elsewhere.example/still.jpg" }), undefined)).toBeUndefined();
    expect(tileImageOf({ ...picture, exists: false }, { ...ready, state: "none", thumbnailUrl: null })).toBeUndefined();
  });
});
