// The home screen as a creator meets it: empty, it teaches the loop; with work under
// way, each item is one click from where it is worked on; while it is open, what is
// added elsewhere shows on it.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, configureStubSource, kReloadCuts, openApp, startModelStub, type HeadlessBackend } from "./harness";
import { addTask, runNow, waitForRun } from "./harness/kestrix-seed";
import { addNoteAside, kHomeWork, kLater, scheduleAside, seedHomeWork } from "./harness/loop-seed";

const opened = closedAfterEach({ ignore: [...(kReloadCuts.ignore ?? []), /HTTP 500/] });

// Set up, so the window opens on its screens; the source's address is never called.
const setUp = (backend: HeadlessBackend) => configureStubSource(backend, "http://127.0.0.1:9/v1");

const heading = (page: Page) => page.getByRole("heading", { level: 1 });

describe("the home screen's recent runs", () => {
  it("says a run that failed once and waits for its next try is waiting, as the Kestrix screen does", async () => {
    const model = (opened.model = await startModelStub());
    model.fallback = { status: 500, error: "upstream exploded" };
    let task = "";
    const run = (opened.run = await openApp({
      path: "/#/home",
      before: async (backend) => {
        await configureStubSource(backend, model.url);
        task = await addTask(backend, "午间选题");
        await runNow(backend, task);
        await waitForRun(backend, task, "retrying");
      },
    }));
    const { page } = run;
    const runs = page.getByRole("region", { name: "最近运行" });
    await expect.poll(() => runs.textContent(), { timeout: 30_000 }).toContain("等待重试");
    await run.screenshot("home-run-retrying");
  });
});

describe("the home screen", () => {
  it("empty, teaches the loop in three steps, each one click from its screen", async () => {
    const run = (opened.run = await openApp({ before: setUp, path: "/#/home" }));
    const { page } = run;
    await expect.poll(() => heading(page).textContent()).toBe("工作台");
    const steps = page.locator(".home-start__steps > li");
    await expect.poll(() => steps.count()).toBe(3);
    await run.screenshot("home-empty");
    await page.emulateMedia({ colorScheme: "dark" });
    await run.screenshot("home-empty-dark");
    expect(run.describeAxe(await run.axe())).toEqual([]);
    await page.emulateMedia({ colorScheme: "light" });
    await page.getByRole("button", { name: "添加素材" }).click();
    await page.waitForURL(/#\/knowledge$/);
  });

  it("with work under way, lists material, drafts and posts, and opens each where it is worked on", async () => {
    const run = (opened.run = await openApp({
      path: "/#/home",
      before: async (backend) => {
        await setUp(backend);
        await seedHomeWork(backend);
      },
    }));
    const { page } = run;
    await expect.poll(() => heading(page).textContent()).toBe("工作台");
    const card = (name: string) => page.getByRole("region", { name });
    await expect.poll(() => card("最近的素材").textContent()).toContain(kHomeWork.material);
    await expect.poll(() => card("在写的稿件").textContent()).toContain(kHomeWork.article);
    await expect.poll(() => card("图文与短视频").textContent()).toContain(kHomeWork.post);
    await expect.poll(() => card("接下来发布").textContent()).toContain("没有已排期的任务");
    await run.screenshot("home-full");
    // Work added meanwhile joins the cards that were read when the screen opened.
    await addNoteAside(run.backend, kLater.material);
    await expect.poll(() => card("最近的素材").textContent()).toContain(kLater.material);
    expect(await card("最近的素材").textContent()).toContain(kHomeWork.material);
    await card("在写的稿件").getByRole("button", { name: /秋日长文/ }).click();
    await page.waitForURL(/#\/manuscripts\?open=/);
    await expect.poll(() => page.locator(".cm-content, textarea").count()).toBeGreaterThan(0);
  });

  it("open on an empty library, lists the material and the schedule added meanwhile, without leaving the screen", async () => {
    const run = (opened.run = await openApp({ before: setUp, path: "/#/home" }));
    const { page, backend } = run;
    await expect.poll(() => page.locator(".home-start__steps > li").count()).toBe(3);
    // Set on the page that is open now: a reload or another screen would lose it.
    await page.evaluate(() => ((window as unknown as { homeMark?: number }).homeMark = 1));
    const card = (name: string) => page.getByRole("region", { name });

    await addNoteAside(backend, kLater.material);
    await expect.poll(() => card("最近的素材").textContent()).toContain(kLater.material);
    await scheduleAside(backend, kLater.task);
    await expect.poll(() => card("接下来发布").textContent()).toContain(kLater.task);
    expect(await card("在写的稿件").textContent()).toContain("还没有稿件");
    expect(await page.evaluate(() => (window as unknown as { homeMark?: number }).homeMark)).toBe(1);
    expect(new URL(page.url()).hash).toBe("#/home");
    await run.screenshot("home-kept-current");
    await page.emulateMedia({ colorScheme: "dark" });
    await run.screenshot("home-kept-current-dark");
    await page.emulateMedia({ colorScheme: "light" });
    expect(run.describeAxe(await run.axe())).toEqual([]);
  });
});
