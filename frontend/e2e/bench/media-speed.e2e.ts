// How the media screen holds up under a busy queue, in Chromium against the real back
// end: 500 jobs in the queue while about 20 job updates arrive each second (a held image
// request let go every 150 ms: the job's end, and the next job's lease and start), with the queue
// scrolled meanwhile. The aim: no main-thread task over 50 ms. The figures are printed.
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { closeBrowser, openApp, type AppRun } from "../harness";
import { startMediaProvider, type MediaProvider } from "../harness/media-provider";

let app: AppRun | undefined;
let provider: MediaProvider | undefined;
afterAll(async () => {
  await app?.close();
  await provider?.close();
  await closeBrowser();
});

async function watchLongTasks(page: Page): Promise<void> {
  await page.evaluate(() => {
    const found: number[] = [];
    (window as unknown as { __longTasks: number[] }).__longTasks = found;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) found.push(Math.round(entry.duration));
    }).observe({ type: "longtask" });
  });
}

describe("media speed", () => {
  it("keeps a queue of 500 jobs with 20 updates a second free of long tasks", async () => {
    provider = await startMediaProvider();
    provider.hold = true;
    const media = provider;
    app = await openApp({
      waitFor: null,
      path: "/#/media",
      before: async (backend, home) => {
        await backend.invoke("llm-readiness:configure-custom-source", {
          baseURL: media.url,
          apiKey: "sk-bench",
          presetId: "custom",
          protocol: "openai",
          preferredModel: "stub-model",
          name: "Media stub",
        });
        await backend.invoke("db:save-settings", { workspace_dir: path.join(home.home, ".vantor"), image_model: "gpt-image-1" });
      },
    });
    const { page } = app;
    // A batch started while the screen is open: every job reaches it by its events.
    await page.locator(".media-counts", { hasText: "共 0 个任务" }).waitFor({ timeout: 60_000 });
    const started = Date.now();
    for (let i = 0; i < 500; i += 50) {
      await Promise.all(Array.from({ length: 50 }, (_, j) => app!.backend.invoke("generation:submit-image", { prompt: `bench job ${i + j}` })));
    }
    await expect.poll(() => page.locator(".media-counts").textContent(), { timeout: 60_000 }).toMatch(/^共 500 个任务/);
    console.log(`500 jobs submitted and all of them on the screen ${Date.now() - started} ms after the first submission`);
    const rows = await page.locator(".job-queue li").count();

    await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 500)))));
    await watchLongTasks(page);
    let updates = 0;
    const count = app.backend.onEvent((event) => {
      if (event.event === "generation:job-updated") updates += 1;
    });
    const seconds = 10;
    const releaser = setInterval(() => provider!.releaseOne(), 150);
    const queue = page.locator(".job-queue");
    await queue.hover();
    const until = Date.now() + seconds * 1000;
    while (Date.now() < until) {
      await page.mouse.wheel(0, 900);
      await page.waitForTimeout(250);
    }
    clearInterval(releaser);
    count();
    await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
    const long = await page.evaluate(() => (window as unknown as { __longTasks: number[] }).__longTasks.slice());
    const succeeded = await page.locator(".media-counts").textContent();
    console.log(
      `media queue: 500 jobs, ${rows} rows in the DOM, ${updates} job updates in ${seconds} s (${(updates / seconds).toFixed(1)}/s) while scrolling; ` +
        `long tasks: ${long.length ? long.join(", ") + " ms" : "none"}; counts now "${succeeded}"`,
    );
    expect(rows).toBeLessThan(60);
    expect(updates / seconds).toBeGreaterThanOrEqual(15);
    expect(long).toEqual([]);
  }, 300_000);
});
