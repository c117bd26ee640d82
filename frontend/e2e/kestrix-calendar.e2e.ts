// Kestrix as a posting calendar, as a creator uses it: the built page in Chromium against
// the real back end, whose run the model stub played. A week shows the posts scheduled
// in it; a run's chip opens the run and its draft, which holds her text alone; a post's
// chip dragged to another day moves the task for real, still moved after a restart; a
// stopped runner says so above the calendar and starts with one click; a day's "+" opens
// the new post's form on that day.
import fs from "node:fs";
import path from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, configureStubSource, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";
import { addTask, dateKey, mondayPlus, runNow, waitForRun, type SeededExecution } from "./harness/kestrix-seed";

const kPost = "周末早餐只要五分钟：燕麦杯前一晚泡好，早上加水果。";

// Next week's Tuesday and Thursday at ten: always ahead of now, whatever day the test runs.
const kTuesday = mondayPlus(8, 10);
const kThursday = mondayPlus(10, 10);
const kSaturday = mondayPlus(12, 10);

let app: AppRun;
let model: ModelStub;
let page: Page;
let manuscripts = "";
let run: SeededExecution;
let movedTask = "";

beforeAll(async () => {
  model = await startModelStub();
  model.unstreamed = { text: "标题" };
  const stub = model;
  app = await openApp({
    path: "/#/kestrix",
    waitFor: null,
    before: async (backend, home) => {
      const workspace = path.join(home.home, "Documents", "Vantor", "ws");
      fs.mkdirSync(workspace, { recursive: true });
      manuscripts = path.join(workspace, "manuscripts");
      await backend.invoke("db:save-settings", { workspace_dir: workspace });
      await configureStubSource(backend, stub.url);
      await addTask(backend, "周二早餐笔记", { mode: "once", runAt: String(kTuesday.getTime()) });
      movedTask = await addTask(backend, "周四晚餐笔记", { mode: "once", runAt: String(kThursday.getTime()) });
      // A run of today, started by hand; the runner itself stays stopped.
      stub.script({ text: kPost, chunkChars: 50 });
      const breakfast = await addTask(backend, "今日早餐");
      await runNow(backend, breakfast);
      run = await waitForRun(backend, breakfast, "succeeded");
      await backend.invoke("kestrix:runner-stop", {});
    },
  });
  page = app.page;
  await page.getByRole("heading", { name: "Kestrix", level: 1, exact: true }).waitFor({ timeout: 60_000 });
});

afterAll(async () => {
  await app?.close();
  await model?.close();
  await closeBrowser();
});

const calendar = () => page.getByRole("region", { name: "发布日历" });
const day = (date: Date): Locator => calendar().locator(`[data-date="${dateKey(date)}"]`);
const postChip = (date: Date, name: string) => day(date).locator('[data-chip="post"]').filter({ hasText: name });
const drafts = () => (fs.existsSync(manuscripts) ? fs.readdirSync(manuscripts).filter((name) => name.endsWith(".md")) : []);

describe("the posting calendar", () => {
  it("says the runner is stopped above the calendar and starts it with one click", async () => {
    const bar = page.locator(".k-runner-bar");
    await expect.poll(() => bar.textContent(), { timeout: 30_000 }).toContain("到点的发布不会自动执行");
    expect(await page.locator("#k-runner-state").textContent()).toBe("已停止");
    await app.screenshot("kestrix-calendar-runner-stopped");
    await bar.getByRole("button", { name: "启动运行器" }).click();
    await expect.poll(() => page.locator("#k-runner-state").textContent(), { timeout: 30_000 }).toBe("运行中");
    await bar.getByRole("button", { name: "停止运行器" }).click();
    await expect.poll(() => page.locator("#k-runner-state").textContent(), { timeout: 30_000 }).toBe("已停止");
  });

  it("keeps the runner's intervals under Advanced, out of the creator's way", async () => {
    const interval = page.getByLabel("巡检间隔（分钟）");
    expect(await interval.isVisible()).toBe(false);
    await page.locator("details.ui-advanced > summary").filter({ hasText: "高级" }).click();
    await expect.poll(() => interval.isVisible()).toBe(true);
    expect(await interval.inputValue()).toBe("20");
  });

  it("shows this week's run as a chip, which opens the run and then its draft of her text alone", async () => {
    const chip = calendar().locator(`[data-run-id="${run.id}"]`);
    await expect.poll(() => chip.count(), { timeout: 30_000 }).toBe(1);
    expect(await chip.textContent()).toContain("今日早餐");
    expect(await chip.textContent()).toContain("已完成");
    await chip.click();
    const detail = page.locator(".k-detail");
    await expect.poll(() => detail.locator("h2").textContent()).toBe("今日早餐");
    const before = new Set(drafts());
    await page.getByRole("toolbar", { name: "这次执行" }).getByRole("button", { name: "在稿件中打开" }).click();
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash)), { timeout: 30_000 }).toMatch(/^#\/manuscripts\?open=.+\.md$/);
    await expect.poll(() => drafts().filter((name) => !before.has(name)).length, { timeout: 30_000 }).toBe(1);
    const made = path.join(manuscripts, drafts().find((name) => !before.has(name))!);
    await expect.poll(() => fs.readFileSync(made, "utf8").trimEnd(), { timeout: 30_000 }).toBe(`# 今日早餐\n\n${kPost}`);
    await expect.poll(() => page.locator(".cm-content").textContent(), { timeout: 30_000 }).toContain("燕麦杯");
    await app.screenshot("kestrix-calendar-run-draft");
  });

  it("shows next week's scheduled posts on their days", async () => {
    await page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name: "Kestrix", exact: true }).click();
    await calendar().getByRole("button", { name: "下一周" }).click();
    await expect.poll(() => postChip(kTuesday, "周二早餐笔记").count(), { timeout: 30_000 }).toBe(1);
    expect(await postChip(kThursday, "周四晚餐笔记").count()).toBe(1);
    expect(await postChip(kTuesday, "周二早餐笔记").textContent()).toContain("10:00");
    expect(await day(kSaturday).locator("[data-chip]").count()).toBe(0);
    await calendar().scrollIntoViewIfNeeded();
    await app.screenshot("kestrix-calendar-week");
  });

  it("moves a post dragged to another day, and the task keeps the day after a restart", async () => {
    await postChip(kThursday, "周四晚餐笔记").dragTo(day(kSaturday));
    await expect.poll(() => postChip(kSaturday, "周四晚餐笔记").count(), { timeout: 30_000 }).toBe(1);
    expect(await postChip(kThursday, "周四晚餐笔记").count()).toBe(0);
    await app.screenshot("kestrix-calendar-moved");

    await app.restartBackend();
    const listed = (await app.backend.invoke("kestrix:runner-list-scheduled", {})) as { id: string; runAt: string }[];
    expect(listed.find((task) => task.id === movedTask)?.runAt).toBe(String(kSaturday.getTime()));
    await app.reload();
    await calendar().getByRole("button", { name: "下一周" }).click({ timeout: 60_000 });
    await expect.poll(() => postChip(kSaturday, "周四晚餐笔记").count(), { timeout: 30_000 }).toBe(1);
    expect(app.problems()).toEqual([]);
  });

  it("opens a new post's form on the day whose + was pressed", async () => {
    await day(kSaturday).getByRole("button", { name: /新建发布/ }).click();
    const runAt = page.getByRole("textbox", { name: "执行时间" });
    await expect.poll(() => runAt.inputValue()).toBe(`${dateKey(kSaturday)} 09:00`);
    expect(await page.getByRole("note").filter({ hasText: "运行器已停止" }).count()).toBe(1);
  });
});
