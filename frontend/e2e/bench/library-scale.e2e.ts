// Whether the knowledge list's page side stays flat as the library grows, in Chromium
// against the real back end: at a small library and at 5,000 notes, alternated, the main
// thread's busy time per wheel step while scrolling to the end, and what adding one note
// costs until its row is drawn (the wall time from the add to the row, and the main
// thread's busy time in it). Each run's figures, and min / median / max per size, are
// printed; the bench asserts only that the rows are drawn. VANTOR_BENCH_SIZES=50,500,5000
// measures those sizes, VANTOR_BENCH_RUNS=n runs each n times (3).
import fs from "node:fs";
import path from "node:path";
import type { CDPSession, Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, settle, startBackend, type TempHome } from "../harness";
import { openKnowledge } from "../harness/knowledge-app";

afterAll(closeBrowser);

const kSizes = (process.env.VANTOR_BENCH_SIZES ?? "50,5000").split(",").map(Number);
const kRuns = Number(process.env.VANTOR_BENCH_RUNS) || 3;

// A workspace whose notes folder holds `count` notes: one written by the program, the
// rest copies of its folder, read into the catalog when the program starts.
async function seededHome(count: number): Promise<TempHome> {
  const home = createTempHome();
  const workspace = path.join(home.home, "Documents", "Vantor", "ws");
  fs.mkdirSync(workspace, { recursive: true });
  const seeding = await startBackend({ home });
  await seeding.invoke("db:save-settings", { workspace_dir: workspace });
  const first = (await seeding.invoke("knowledge:ingest-entry", {
    kind: "text-note", source: { appId: "manual" }, content: { title: "Bench note 0", text: "The body of note 0." },
  })) as { entryId: string };
  await seeding.stop();
  const notes = path.join(workspace, "knowledge", "redbook");
  const meta = JSON.parse(fs.readFileSync(path.join(notes, first.entryId, "meta.json"), "utf8")) as Record<string, unknown>;
  for (let i = 1; i < count; i += 1) {
    const id = `knowledge-bench-${i}`;
    fs.mkdirSync(path.join(notes, id));
    const at = String(Number(meta.updatedAt) - i);
    fs.writeFileSync(path.join(notes, id, "meta.json"), JSON.stringify({ ...meta, id, title: `Bench note ${i}`, createdAt: at, updatedAt: at }));
    fs.writeFileSync(path.join(notes, id, "content.md"), `The body of note ${i}.`);
  }
  return home;
}

// The main thread's busy time so far, in ms.
async function busyMs(cdp: CDPSession): Promise<number> {
  const { metrics } = (await cdp.send("Performance.getMetrics")) as { metrics: { name: string; value: number }[] };
  return (metrics.find((metric) => metric.name === "TaskDuration")?.value ?? 0) * 1000;
}

const frame = (page: Page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));

interface Figures {
  scrollPerStepMs: number;
  steps: number;
  addWallMs: number;
  addBusyMs: number;
}

async function measure(home: TempHome, count: number, run: number): Promise<Figures> {
  const { app } = await openKnowledge({ home, route: "knowledge?library=covers" });
  try {
    const { page } = app;
    await page.getByRole("tab", { name: "素材" }).click();
    const shown = (n: number) => page.getByText(`共 ${new Intl.NumberFormat("zh-CN").format(n)} 项`).count();
    await expect.poll(() => shown(count + run), { timeout: 120_000, interval: 250 }).toBe(1);
    await expect.poll(() => page.locator(".knowledge-list li").count()).toBeGreaterThan(0);
    await settle(page);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");

    // Scrolled to the last row, the pages coming in as the end nears.
    const last = count + run - 1;
    await page.locator(".knowledge-list").hover();
    const before = await busyMs(cdp);
    let steps = 0;
    for (; steps < 4000; steps += 1) {
      if ((await page.locator(`.knowledge-list li[data-list-index="${last}"]`).count()) === 1) break;
      await page.mouse.wheel(0, 2000);
      await frame(page);
    }
    if (steps === 4000) {
      const drawn = await page.locator(".knowledge-list li").evaluateAll((rows) => rows.map((row) => Number(row.getAttribute("data-list-index"))));
      throw new Error(`the last row (${last}) was never drawn; rows ${Math.min(...drawn)}–${Math.max(...drawn)} were, of ${await page.locator(".knowledge-list li").first().getAttribute("aria-setsize")}; scrolled ${await page.locator(".knowledge-list").evaluate((element) => `${Math.round(element.scrollTop + element.clientHeight)} of ${element.scrollHeight}`)}; under the mouse ${await page.evaluate(() => { const box = document.querySelector(".knowledge-list")!.getBoundingClientRect(); return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.className ?? ""; })}`);
    }
    await settle(page);
    const scrollPerStepMs = (await busyMs(cdp)) - before;

    // A note added while the list is open: from the add until the count says so.
    await page.locator(".knowledge-list").evaluate((element) => element.scrollTo(0, 0));
    await settle(page);
    const addBefore = await busyMs(cdp);
    const started = Date.now();
    await app.backend.invoke("knowledge:ingest-entry", {
      kind: "text-note", source: { appId: "manual" }, content: { title: `Added note ${run}`, text: "Added while the list was open." },
    });
    await expect.poll(() => shown(count + run + 1), { timeout: 60_000, interval: 5 }).toBe(1);
    const addWallMs = Date.now() - started;
    await frame(page);
    const addBusyMs = (await busyMs(cdp)) - addBefore;
    await expect.poll(() => page.getByText(`Added note ${run}`).count()).toBe(1);
    return { scrollPerStepMs: scrollPerStepMs / Math.max(1, steps), steps, addWallMs, addBusyMs };
  } finally {
    await app.close();
  }
}

function spread(values: number[]): string {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!.toFixed(1);
  return `${at(0)} / ${at(0.5)} / ${at(0.999)}`;
}

describe("knowledge list at scale", () => {
  it("scrolls and adds a note at a small library and at 5,000 notes, alternated", { timeout: 1_800_000 }, async () => {
    const homes = new Map<number, TempHome>();
    for (const size of kSizes) homes.set(size, await seededHome(size));
    const figures = new Map<number, Figures[]>(kSizes.map((size) => [size, []]));
    try {
      for (let run = 0; run < kRuns; run += 1) {
        for (const size of kSizes) {
          const result = await measure(homes.get(size)!, size, run);
          figures.get(size)!.push(result);
          console.log(`library ${size} notes, run ${run + 1}: ${JSON.stringify(result)}`);
        }
      }
    } finally {
      for (const home of homes.values()) home.remove();
    }
    for (const size of kSizes) {
      const runs = figures.get(size)!;
      console.log(
        `library ${size} notes (min / median / max of ${runs.length}): scroll ${spread(runs.map((r) => r.scrollPerStepMs))} ms busy per wheel step, ` +
          `add ${spread(runs.map((r) => r.addWallMs))} ms to the row, ${spread(runs.map((r) => r.addBusyMs))} ms busy`,
      );
    }
  });
});
