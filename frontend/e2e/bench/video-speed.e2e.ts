// How the video editor's timeline follows a drag on a long timeline, in Chromium against
// the real back end: 300 clips on three tracks, one clip dragged across the timeline for
// about two seconds while Chrome's trace records the renderer's main thread. The aim: the
// page keeps the screen's 60 frames per second, no main-thread task of the drag over
// 16 ms in the trace. The figures are printed.
import type { CDPSession, Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp } from "../harness";
import { editorAddress, seedVideoPackage } from "../harness/video-fixture";

afterAll(closeBrowser);

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  pid: number;
  tid: number;
  args?: { name?: string; data?: unknown };
}

async function trace(session: CDPSession, during: () => Promise<void>): Promise<TraceEvent[]> {
  const events: TraceEvent[] = [];
  session.on("Tracing.dataCollected", (message) => {
    events.push(...(message.value as unknown as TraceEvent[]));
  });
  const done = new Promise<void>((resolve) => session.once("Tracing.tracingComplete", () => resolve()));
  await session.send("Tracing.start", {
    categories: "devtools.timeline,disabled-by-default-devtools.timeline,disabled-by-default-devtools.timeline.frame,toplevel",
    transferMode: "ReportEvents",
  });
  await during();
  await session.send("Tracing.end");
  await done;
  return events;
}

// The renderer's main thread: the thread the trace names "CrRendererMain".
function mainThreadTasks(events: TraceEvent[], from: number, to: number): number[] {
  const main = events.find((event) => event.ph === "M" && event.name === "thread_name" && event.args?.name === "CrRendererMain");
  if (!main) return [];
  return events
    .filter((event) => event.pid === main.pid && event.tid === main.tid && event.ph === "X" && (event.name === "RunTask" || event.name === "ThreadControllerImpl::RunTask") && event.ts >= from && event.ts <= to)
    .map((event) => (event.dur ?? 0) / 1000);
}

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? 0;
};

async function dragAcross(page: Page, track: string, label: string, pixels: number, moves: number): Promise<void> {
  const clip = page.getByRole("list", { name: `轨道 ${track} 的片段` }).getByRole("button", { name: label });
  const box = (await clip.boundingBox())!;
  const y = box.y + box.height / 2;
  const x = box.x + Math.min(20, box.width / 2);
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let step = 1; step <= moves; step += 1) {
    await page.mouse.move(x + (pixels * step) / moves, y);
    await new Promise((resolve) => setTimeout(resolve, 8));
  }
  await page.mouse.up();
}

describe("video editor speed", () => {
  it("drags a clip of a 300-clip timeline at 60 frames per second", async () => {
    const home = createTempHome();
    const app = await openApp({
      home,
      path: editorAddress("long"),
      waitFor: null,
      before: async (backend) => {
        const assetId = await seedVideoPackage(backend, home, "long");
        const { project } = (await backend.invoke("manuscripts:get-editor-project", { filePath: "long" })) as { project: Record<string, unknown> };
        const tracks = ["V1", "V2", "V3"].map((id, order) => ({ id, kind: "video", name: id, order, ui: { collapsed: false, hidden: false, locked: false, muted: false, solo: false, volume: 1 } }));
        const items = Array.from({ length: 300 }, (_, n) => ({
          id: `item-${1_000 + n}`,
          type: "media",
          trackId: tracks[n % 3]!.id,
          assetId,
          fromMs: Math.floor(n / 3) * 2000,
          durationMs: 2000,
          trimInMs: 0,
          trimOutMs: 0,
          enabled: true,
        }));
        await backend.invoke("manuscripts:save-editor-project", { filePath: "long", project: { ...project, tracks, items } });
      },
    });
    try {
      const { page } = app;
      const lanes = page.getByRole("list", { name: /^轨道 V\d 的片段$/ });
      await expect.poll(() => lanes.getByRole("button").count(), { timeout: 60_000 }).toBe(300);
      // Let the load's work end first.
      await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 500)))));

      await page.evaluate(() => {
        const frames: number[] = [];
        (window as unknown as { __frames: number[] }).__frames = frames;
        let last = performance.now();
        const tick = (now: number) => {
          frames.push(now - last);
          last = now;
          if (frames.length < 100_000) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      const session = await app.context.newCDPSession(page);
      const events = await trace(session, async () => {
        const started = performance.now();
        await dragAcross(page, "V2", "片段 clip.mp4，0:02.0 至 0:04.0", 900, 240);
        console.log(`drag of 240 moves took ${Math.round(performance.now() - started)} ms`);
      });
      // The drag's span in the trace: from the first to the last pointer move the renderer
      // handled; the release, which makes the edit, is measured on its own.
      const typeOf = (event: TraceEvent) => (event.args?.data as { type?: string } | undefined)?.type;
      const moves = events.filter((event) => event.name === "EventDispatch" && (typeOf(event) === "pointermove" || typeOf(event) === "mousemove"));
      const releases = events.filter((event) => event.name === "EventDispatch" && (typeOf(event) === "pointerup" || typeOf(event) === "mouseup"));
      const start = Math.min(...moves.map((event) => event.ts));
      const end = Math.max(...moves.map((event) => event.ts + (event.dur ?? 0)));
      const tasks = mainThreadTasks(events, start, end);
      const releaseAt = Math.min(...releases.map((event) => event.ts));
      const release = mainThreadTasks(events, releaseAt - 1, releaseAt + 100_000);
      const frames = (await page.evaluate(() => (window as unknown as { __frames: number[] }).__frames.slice(2)));
      const over = tasks.filter((ms) => ms > 16);
      console.log(
        `300 clips, one dragged: ${tasks.length} main-thread tasks during the drag, longest ${percentile(tasks, 100).toFixed(2)} ms, ` +
          `p99 ${percentile(tasks, 99).toFixed(2)} ms, over 16 ms: ${over.length}; ` +
          `the release's longest task ${percentile(release, 100).toFixed(2)} ms; ` +
          `${frames.length} frames, interval p50 ${percentile(frames, 50).toFixed(1)} ms, p95 ${percentile(frames, 95).toFixed(1)} ms, max ${percentile(frames, 100).toFixed(1)} ms`,
      );
      await app.screenshot("video-speed-dragged");
      // The drag landed: the clip moved by 900 px at 60 px a second to 17 s, on the clip
      // there, so it starts where that one ends.
      await expect.poll(() => page.getByRole("list", { name: "轨道 V2 的片段" }).getByRole("button", { name: "片段 clip.mp4，0:18.0 至 0:20.0" }).count()).toBe(1);
      expect(tasks.length).toBeGreaterThan(0);
      expect(over).toEqual([]);
      expect(release.filter((ms) => ms > 16)).toEqual([]);
    } finally {
      await app.close();
      home.remove();
    }
  });
});
