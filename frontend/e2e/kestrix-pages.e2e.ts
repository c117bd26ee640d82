// The Kestrix screen with a long list of tasks, as a creator who schedules a lot scrolls
// it: the built page in Chromium against the real back end. The runner answers its lists
// whole; the screen draws them a page at a time, the next as the end comes into view,
// and the keyboard still reaches every row. A run whose task was removed is named after
// its chat, read from the session list a page at a time, not whole.
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, configureStubSource, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";
import { addTask, runNow, waitForRun } from "./harness/kestrix-seed";

const kTasks = 130;
const name = (i: number) => `批量任务 ${String(i).padStart(3, "0")}`;

let app: AppRun;
let model: ModelStub;
let page: Page;

beforeAll(async () => {
  model = await startModelStub();
  model.unstreamed = { text: "标题" };
  model.fallback = { text: "写好了" };
  const stub = model;
  app = await openApp({
    path: "/#/kestrix",
    waitFor: null,
    before: async (backend, home) => {
      await backend.invoke("db:save-settings", { workspace_dir: path.join(home.home, ".vantor") });
      await configureStubSource(backend, stub.url);
      await backend.invoke("kestrix:runner-start", { intervalMinutes: 20, maxAutomationPerTick: 2, heartbeatEnabled: false });
      // One run of a task that is removed after it ran; its chat keeps the task's name.
      const gone = await addTask(backend, "已删除的任务");
      await runNow(backend, gone);
      await waitForRun(backend, gone, "succeeded");
      await backend.invoke("kestrix:runner-remove-scheduled", { taskId: gone });
      await backend.invoke("kestrix:runner-stop", {});
      for (let i = 0; i < kTasks; i += 1) await addTask(backend, name(i));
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

const tasks = () => page.getByRole("list", { name: "定时任务" });
const taskRows = () => tasks().locator("[data-task-id]");
const sessionListCalls = () =>
  app.server.calls
    .filter((call) => call.command === "ipc_invoke" && (call.args as { channel?: unknown } | null)?.channel === "sessions:list")
    .map((call) => (call.args as { payload?: unknown }).payload);

describe("the Kestrix screen's long lists", () => {
  it("draws the tasks a page at a time and the next page as the list's end comes into view", async () => {
    await expect.poll(() => taskRows().count(), { timeout: 30_000 }).toBe(50);
    const setSize = await taskRows().first().getAttribute("aria-setsize");
    expect(Number(setSize)).toBe(kTasks);
    await app.screenshot("kestrix-pages-first");

    await taskRows().last().scrollIntoViewIfNeeded();
    await expect.poll(() => taskRows().count(), { timeout: 15_000 }).toBeGreaterThanOrEqual(100);
    await taskRows().last().scrollIntoViewIfNeeded();
    await expect.poll(() => taskRows().count(), { timeout: 15_000 }).toBe(kTasks);
    await taskRows().last().scrollIntoViewIfNeeded();
    await app.screenshot("kestrix-pages-end");
  });

  it("reaches the last task with End, drawing it first, and opens it with Enter", async () => {
    await page.reload();
    await expect.poll(() => taskRows().count(), { timeout: 30_000 }).toBe(50);
    await taskRows().first().getByRole("button").first().focus();
    await page.keyboard.press("End");
    const last = tasks().getByRole("button", { name: new RegExp(name(kTasks - 1)) }).first();
    await expect.poll(() => last.evaluate((button) => button === document.activeElement), { timeout: 15_000 }).toBe(true);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { level: 2, name: name(kTasks - 1) }).waitFor({ timeout: 15_000 });
  });

  it("names a run whose task is gone after its chat, asking the session list only for pages", async () => {
    const run = page.getByRole("list", { name: "执行记录" }).locator("[data-run-id]").first();
    await expect.poll(() => run.textContent(), { timeout: 30_000 }).toContain("已删除的任务");
    const asked = sessionListCalls();
    expect(asked.length).toBeGreaterThan(0);
    for (const payload of asked) expect(payload).toMatchObject({ offset: expect.any(Number), limit: expect.any(Number) });
  });
});
