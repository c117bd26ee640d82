// The home screen as a creator meets it: empty, it teaches the loop; with work under
// way, each item is one click from where it is worked on.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, configureStubSource, kReloadCuts, openApp, type HeadlessBackend } from "./harness";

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
        await backend.invoke("knowledge:ingest-entry", {
          kind: "text-note",
          source: { appId: "manual" },
          content: { title: "周末选题：秋天的咖啡", text: "三家店，三种豆子。" },
        });
        await backend.invoke("manuscripts:create-file", { parentPath: "", name: "秋日长文.md", content: "", kind: "article", title: "秋日长文" });
        await backend.invoke("manuscripts:create-file", { parentPath: "", name: "咖啡笔记", content: "", kind: "post", title: "咖啡笔记" });
      },
    }));
    const { page } = run;
    await expect.poll(() => heading(page).textContent()).toBe("工作台");
    const card = (name: string) => page.getByRole("region", { name });
    await expect.poll(() => card("最近的素材").textContent()).toContain("周末选题：秋天的咖啡");
    await expect.poll(() => card("在写的稿件").textContent()).toContain("秋日长文");
    await expect.poll(() => card("图文与短视频").textContent()).toContain("咖啡笔记");
    await expect.poll(() => card("接下来发布").textContent()).toContain("没有已排期的任务");
    await run.screenshot("home-full");
    await card("在写的稿件").getByRole("button", { name: /秋日长文/ }).click();
    await page.waitForURL(/#\/manuscripts\?open=/);
    await expect.poll(() => page.locator(".cm-content, textarea").count()).toBeGreaterThan(0);
  });
});
