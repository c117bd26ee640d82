// Kestrix runs as the creator reads them after the fact: the built page in Chromium
// against the real back end, whose runs the model stub played. A run whose first
// attempt failed and whose retry succeeded, a run stopped midway, and two runs of one
// task whose long answers begin alike. The home board and the Kestrix screen say how
// each ended; the run's pane and the draft it opens as hold its whole answer, not the
// run list's summary of it.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, configureStubSource, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";
import { addTask, runNow, waitForRun, type SeededExecution } from "./harness/kestrix-seed";

// A post of many paragraphs, far longer than the run list's 280-character summary; the
// two breakfast posts differ only in their last line.
const post = (topic: string, ending: string) =>
  [...Array.from({ length: 30 }, (_, i) => `第${i + 1}段：${topic}要做得简单，也要做得好看。`), ending].join("\n");
const kRetried = post("晚餐", `重试后写成的结尾 <img src=x onerror="window.__pwned=1">`);
const kFirst = post("早餐", "第一次的结尾：周一的燕麦杯");
const kSecond = post("早餐", "第二次的结尾：周二的鸡蛋卷");

let app: AppRun;
let model: ModelStub;
let page: Page;
let manuscripts = "";
const seeded: Record<"retried" | "stopped" | "first" | "second", SeededExecution | undefined> = { retried: undefined, stopped: undefined, first: undefined, second: undefined };

beforeAll(async () => {
  model = await startModelStub();
  // The side calls (a chat's title) never take a run's round.
  model.unstreamed = { text: "标题" };
  const stub = model;
  app = await openApp({
    path: "/#/home",
    waitFor: null,
    before: async (backend, home) => {
      const workspace = path.join(home.home, "Documents", "Vantor", "ws");
      fs.mkdirSync(workspace, { recursive: true });
      manuscripts = path.join(workspace, "manuscripts");
      await backend.invoke("db:save-settings", { workspace_dir: workspace });
      await configureStubSource(backend, stub.url);
      await backend.invoke("kestrix:runner-start", { intervalMinutes: 20, maxAutomationPerTick: 2, heartbeatEnabled: false });

      // Fired by the scheduler a moment from now; the model fails it once, the retry succeeds.
      // The model fails every call until the run waits for its retry (the request itself
      // may try more than once).
      stub.fallback = { status: 500, error: "upstream exploded" };
      const dinner = await addTask(backend, "晚餐笔记", { mode: "once", runAt: new Date(Date.now() + 2_000).toISOString() });
      await waitForRun(backend, dinner, "retrying");
      stub.fallback = undefined;
      stub.script({ text: kRetried, chunkChars: 200 });
      seeded.retried = await waitForRun(backend, dinner, "succeeded", 1, 90_000);
      expect(seeded.retried.attemptCount).toBe(2);
      expect(seeded.retried.lastError).toContain("upstream exploded");

      // Stopped while the model is still answering.
      stub.script({ text: "还在写", hang: true });
      const halted = await addTask(backend, "中途停止的笔记");
      await runNow(backend, halted);
      const running = await waitForRun(backend, halted, "running");
      await backend.invoke("background-tasks:cancel", { taskId: running.id });
      seeded.stopped = await waitForRun(backend, halted, "cancelled");

      // Two runs of one task, started by hand: both answer in the task's one chat.
      const breakfast = await addTask(backend, "早餐笔记");
      stub.script({ text: kFirst, chunkChars: 200 });
      await runNow(backend, breakfast);
      seeded.first = await waitForRun(backend, breakfast, "succeeded", 1);
      stub.script({ text: kSecond, chunkChars: 200 });
      await runNow(backend, breakfast);
      seeded.second = await waitForRun(backend, breakfast, "succeeded", 2);
      expect(seeded.second.sessionId).toBe(seeded.first.sessionId);
      expect([...(seeded.second.outputSummary ?? "")]).toHaveLength(280);

      await backend.invoke("kestrix:runner-stop", {});
    },
  });
  page = app.page;
  await page.getByRole("heading", { level: 1 }).filter({ hasText: "工作台" }).waitFor({ timeout: 60_000 });
});

afterAll(async () => {
  await app?.close();
  await model?.close();
  await closeBrowser();
});

const nav = (name: string) => page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name, exact: true });
const runRows = () => page.getByRole("list", { name: "执行记录" }).getByRole("listitem");
const runRow = (id: string) => page.locator(`[data-run-id="${id}"]`);
const detail = () => page.locator(".k-detail");
const drafts = () => (fs.existsSync(manuscripts) ? fs.readdirSync(manuscripts).filter((name) => name.endsWith(".md")) : []);

describe("how a run ended", () => {
  it("is read from its status on the home board: a retry that succeeded is done, a stopped run stopped", async () => {
    const card = page.getByRole("region", { name: "最近运行" });
    const rowOf = (title: string) => card.getByRole("listitem").filter({ hasText: title });
    await expect.poll(() => card.getByRole("listitem").count(), { timeout: 30_000 }).toBe(4);
    for (const [title, label] of [
      ["晚餐笔记", "已完成"],
      ["中途停止的笔记", "已停止"],
    ] as const) {
      expect(await rowOf(title).locator(".home-row__detail").textContent()).toMatch(new RegExp(`^${label} · `));
    }
    expect(await card.textContent()).not.toContain("失败");
    await app.screenshot("kestrix-runs-home");
  });

  it("is the same on the Kestrix screen, where neither run shows the error its attempts left", async () => {
    await nav("Kestrix").click();
    for (const [run, label] of [
      [seeded.retried!, "已完成"],
      [seeded.stopped!, "已停止"],
    ] as const) {
      await runRow(run.id).locator(".ui-item-list__open").click();
      await expect.poll(() => detail().locator(".ui-badge__text").first().textContent()).toBe(label);
      expect(await detail().locator(".k-error").count()).toBe(0);
      expect(await detail().textContent()).not.toContain("upstream exploded");
    }
    await detail().scrollIntoViewIfNeeded();
    await app.screenshot("kestrix-runs-stopped-detail");
  });
});

describe("a run's whole answer", () => {
  // Each run's own answer, though the two breakfast runs share a chat and a summary.
  const cases = [
    { key: "retried", name: "the retried run the scheduler fired", run: () => seeded.retried!, answer: kRetried, other: undefined },
    { key: "first", name: "the first of two runs of one task", run: () => seeded.first!, answer: kFirst, other: kSecond },
    { key: "second", name: "the second of two runs of one task", run: () => seeded.second!, answer: kSecond, other: kFirst },
  ];

  const openRun = async (id: string) => {
    await nav("Kestrix").click();
    await runRow(id).locator(".ui-item-list__open").click();
  };
  // The draft the run's "open in manuscripts" made, once it holds `expected`.
  const openAsDraft = async (expected: string): Promise<string> => {
    const before = new Set(drafts());
    await page.getByRole("toolbar", { name: "这次执行" }).getByRole("button", { name: "在稿件中打开" }).click();
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash)), { timeout: 30_000 }).toMatch(/^#\/manuscripts\?open=.+\.md$/);
    await expect.poll(() => drafts().filter((name) => !before.has(name)).length, { timeout: 30_000 }).toBe(1);
    const made = path.join(manuscripts, drafts().find((name) => !before.has(name))!);
    await expect.poll(() => fs.readFileSync(made, "utf8"), { timeout: 30_000 }).toContain(expected);
    return fs.readFileSync(made, "utf8");
  };

  it.each(cases)("shows in the run's pane: $name", async ({ key, run, answer }) => {
    await openRun(run().id);
    const text = detail().locator(".k-detail__text");
    await expect.poll(() => text.textContent().catch(() => ""), { timeout: 30_000 }).toBe(answer);
    expect(await detail().getByRole("note").count()).toBe(0);
    // The list row keeps the short summary.
    expect((await runRow(run().id).locator(".k-text").textContent())?.length).toBeLessThan(answer.length);
    expect(await page.evaluate(() => (window as { __pwned?: unknown }).__pwned)).toBeUndefined();
    await detail().scrollIntoViewIfNeeded();
    await app.screenshot(`kestrix-runs-answer-${key}`);
  });

  it.each(cases)("opens as a draft holding it: $name", async ({ key, run, answer, other }) => {
    await openRun(run().id);
    const draft = await openAsDraft(answer);
    if (other) expect(draft).not.toContain(other.split("\n").at(-1)!);
    expect(draft).not.toContain("无法读取");
    // The creator's text only: the run's id, chat and log stay in the run's pane.
    for (const internal of [run().id, run().sessionId!, "Kestrix run log", "/tmp/", "runs/"]) expect(draft).not.toContain(internal);
    // The draft's end, on screen.
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    await expect.poll(() => page.locator(".cm-content").textContent(), { timeout: 30_000 }).toContain(answer.split("\n").at(-1)!);
    await app.screenshot(`kestrix-runs-draft-${key}`);
  });

  it("falls back to the summary, and says so, when the run's chat is gone", async () => {
    await app.backend.invoke("chat:delete-session", seeded.first!.sessionId);
    await openRun(seeded.first!.id);
    const note = detail().getByRole("note");
    await expect.poll(() => note.textContent().catch(() => ""), { timeout: 30_000 }).toContain("无法读取这次执行的完整回答");
    expect(await detail().locator(".k-detail__text").textContent()).toBe(seeded.first!.outputSummary);
    await detail().scrollIntoViewIfNeeded();
    await app.screenshot("kestrix-runs-summary-only");
    const draft = await openAsDraft(seeded.first!.outputSummary!);
    expect(draft).toContain("无法读取这次执行的完整回答");
    expect(app.problems()).toEqual([]);
  });
});
