// How the knowledge screen copes with large libraries, in Chromium against the real back
// end: 5,000 notes in the knowledge list and 5,000 assets in the media library are listed
// and scrolled to their ends with no main-thread task over 50 ms. Each figure is printed.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, settle, startBackend, takeLongTasks, watchLongTasks, type AppRun } from "../harness";
import { openKnowledge } from "../harness/knowledge-app";

let app: AppRun | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});
afterAll(closeBrowser);

const kItems = 5000;
// The count as the page writes it, with its thousands separator.
const kCount = `共 ${new Intl.NumberFormat("zh-CN").format(kItems)} 项`;

// Wheels through a virtual list until its last row is drawn; answers the steps taken.
async function scrollToEnd(page: Page, list: string, lastIndex: number): Promise<number> {
  await page.locator(list).hover();
  for (let step = 1; step <= 2000; step += 1) {
    await page.mouse.wheel(0, 2000);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    if ((await page.locator(`${list} li[data-list-index="${lastIndex}"]`).count()) === 1) return step;
  }
  throw new Error(`the last row of ${list} was never drawn`);
}

describe("knowledge speed", () => {
  it(`lists and scrolls ${kItems} notes without long tasks`, async () => {
    // One note is written by the program; the others are copies of its folder, which the
    // program reads into its catalog when it starts.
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
    for (let i = 1; i < kItems; i += 1) {
      const id = `knowledge-bench-${i}`;
      fs.mkdirSync(path.join(notes, id));
      const at = String(Number(meta.updatedAt) - i);
      fs.writeFileSync(path.join(notes, id, "meta.json"), JSON.stringify({ ...meta, id, title: `Bench note ${i}`, createdAt: at, updatedAt: at }));
      fs.writeFileSync(path.join(notes, id, "content.md"), `The body of note ${i}.`);
    }
    const started = Date.now();
    ({ app } = await openKnowledge({ home, route: "knowledge?library=covers" }));
    const { page } = app;
    await page.getByRole("tab", { name: "素材" }).click();
    await expect.poll(() => page.getByText(kCount).count(), { timeout: 120_000, interval: 250 }).toBe(1);
    console.log(`knowledge list: ${kItems} notes in the catalog ${Date.now() - started} ms after the start`);
    // The user lists them: from another tab back to the items.
    await page.getByRole("tab", { name: "封面库" }).click();
    await settle(page);
    await watchLongTasks(page);
    await page.getByRole("tab", { name: "素材" }).click();
    await expect.poll(() => page.getByText(kCount).count(), { timeout: 30_000 }).toBe(1);
    await expect.poll(() => page.locator(".knowledge-list li").count()).toBeGreaterThan(5);
    await settle(page);
    const listing = await takeLongTasks(page);
    const rows = await page.locator(".knowledge-list li").count();
    console.log(`knowledge list: first page drawn, ${rows} rows in the DOM, long tasks while listing ${JSON.stringify(listing)}`);
    const scrollStarted = Date.now();
    const steps = await scrollToEnd(page, ".knowledge-list", kItems - 1);
    await settle(page);
    const scrolling = await takeLongTasks(page);
    console.log(`knowledge list scroll: ${steps} wheel steps (${kItems / 200} pages) to the end in ${Date.now() - scrollStarted} ms, long tasks ${JSON.stringify(scrolling)}`);
    expect(rows).toBeLessThan(100);
    expect([...listing, ...scrolling].filter((ms) => ms > 50)).toEqual([]);
    await app.close();
    app = undefined;
    home.remove();
  });

  it(`lists and scrolls ${kItems} media assets without long tasks`, async () => {
    ({ app } = await openKnowledge({
      route: "knowledge?library=covers",
      seed: async (_backend, workspace) => {
        // The library fills its store from the workspace's catalogue; the files are not
        // there, so no preview is asked for.
        const media = path.join(workspace, "media");
        fs.mkdirSync(media, { recursive: true });
        const assets = Array.from({ length: kItems }, (_, i) => ({
          absolutePath: path.join(media, "imports", `${i}.png`), aspectRatio: null, boundManuscriptPath: i % 7 === 0 ? "Draft.md" : null,
          contentHash: null, createdAt: `2026-12-01T10:${String(Math.floor(i / 100)).padStart(2, "0")}:${String(i % 60).padStart(2, "0")}Z`,
          exists: false, id: `media-${i}`, mimeType: "image/png", model: null, previewUrl: null, projectId: null, prompt: null,
          provider: null, providerTemplate: null, quality: null, relativePath: `imports/${i}.png`, size: null, source: "imported",
          sourceDomain: null, sourceLink: null, thumbnailUrl: null, title: `Bench asset ${i}`, updatedAt: "2026-12-01T10:00:00Z",
        }));
        fs.writeFileSync(path.join(media, "catalog.json"), JSON.stringify({ assets, version: 1 }));
      },
    }));
    const { page } = app;
    await settle(page);
    await watchLongTasks(page);
    const clicked = Date.now();
    await page.getByRole("tab", { name: "媒体库" }).click();
    await expect.poll(() => page.getByText(kCount).count(), { timeout: 60_000, interval: 20 }).toBe(1);
    const shownAfter = Date.now() - clicked;
    await settle(page);
    const listing = await takeLongTasks(page);
    const rows = await page.locator(".library-list li").count();
    console.log(`media library: ${kItems} assets listed ${shownAfter} ms after the tab was clicked`);
    console.log(`media library: ${rows} rows in the DOM, long tasks while listing ${JSON.stringify(listing)}`);
    const started = Date.now();
    const steps = await scrollToEnd(page, ".library-list", kItems - 1);
    await settle(page);
    const scrolling = await takeLongTasks(page);
    console.log(`media library scroll: ${steps} wheel steps to the end in ${Date.now() - started} ms, long tasks ${JSON.stringify(scrolling)}`);
    expect(rows).toBeLessThan(100);
    expect([...listing, ...scrolling].filter((ms) => ms > 50)).toEqual([]);
  });
});
