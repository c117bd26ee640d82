// The home screen as a creator meets it: empty, it teaches the loop; with work under
// way, each item is one click from where it is worked on.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, configureStubSource, kReloadCuts, openApp, type HeadlessBackend } from "./harness";
import { kHomeWork, seedHomeWork } from "./harness/loop-seed";

const opened = closedAfterEach(kReloadCuts);

// Set up, so the window opens on its screens; the source's address is never called.
const setUp = (backend: HeadlessBackend) => configureStubSource(backend, "http://127.0.0.1:9/v1");

const heading = (page: Page) => page.getByRole("heading", { level: 1 });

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
    await card("在写的稿件").getByRole("button", { name: /秋日长文/ }).click();
    await page.waitForURL(/#\/manuscripts\?open=/);
    await expect.poll(() => page.locator(".cm-content, textarea").count()).toBeGreaterThan(0);
  });
});
