// The Kestrix screen as a user drives it: the built page in Chromium against the real
// back end, with the model played by a loopback stub. A task is described, previewed,
// kept as a draft, confirmed by the user, fired by the runner and listed with its run.
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, kReloadCuts, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";

let app: AppRun;
let model: ModelStub;
let page: Page;

// What the run's model answers; its markup must reach the page as text.
const kAnswer = `今日巡检完成 <img src=x onerror="window.__pwned=1">`;

beforeAll(async () => {
  model = await startModelStub();
  model.fallback = { text: kAnswer };
  const stub = model;
  app = await openApp({
    waitFor: null,
    path: "/#/kestrix",
    before: async (backend, home) => {
      await backend.invoke("db:save-settings", { workspace_dir: path.join(home.home, ".vantor") });
      await backend.invoke("llm-readiness:configure-custom-source", {
        baseURL: stub.url,
        apiKey: "sk-kestrix",
        presetId: "custom",
        protocol: "openai",
        preferredModel: "stub-model",
        name: "Stub",
      });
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

const runnerState = () => page.locator("#k-runner-state .ui-badge__text").textContent();
const tasks = () => page.getByRole("list", { name: "定时任务" });
const runs = () => page.getByRole("list", { name: "执行记录" });
const nav = (name: string) => page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name, exact: true });
// The channels the screen's three lists are read through.
const kListChannels = ["kestrix:runner-list-scheduled", "kestrix:task-list", "kestrix:runner-list-job-executions"];

describe("the Kestrix screen", () => {
  it("schedules a task only once the user confirms its draft, fires it, and lists the run with its chat", async () => {
    await page.getByRole("button", { name: "启动运行器" }).click();
    await expect.poll(runnerState, { timeout: 30_000 }).toBe("运行中");

    await page.getByRole("textbox", { name: "任务名称" }).fill("晨间巡检");
    await page.getByRole("textbox", { name: "要做什么" }).fill("检查今天的选题");
    // Twenty-five seconds ahead, in the page's own local time: the preview, the draft and the
    // confirmation all happen before it comes.
    const runAt = await page.evaluate(() => {
      const d = new Date(Date.now() + 25_000);
      const pad = (n: number) => String(n).padStart(2, "0");
      return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
    });
    // Typed as the hint under the field says, whatever the browser's own date format; a
    // time in another form is refused in the page's language before anything is asked.
    await expect.poll(() => page.getByText("按“年-月-日 时:分”填写，例如 2027-01-03 09:00").count()).toBe(1);
    // The time offered at first reads as the hint does, on the minute.
    expect(await page.getByLabel("执行时间").inputValue()).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    await page.getByLabel("执行时间").fill("01/03/2027, 09:00 AM");
    await page.getByRole("button", { name: "预览" }).click();
    await expect.poll(() => page.getByText("请按“年-月-日 时:分”填写一个真实的时间，例如 2027-01-03 09:00").count()).toBe(1);
    await page.getByLabel("执行时间").fill(runAt);
    await page.getByRole("button", { name: "预览" }).click();
    const preview = page.getByRole("region", { name: "预览结果" });
    await expect.poll(() => preview.textContent(), { timeout: 30_000 }).toContain("单次执行");
    expect(await preview.textContent()).toContain("可以创建");
    await app.screenshot("kestrix-preview");

    await preview.getByRole("button", { name: "保存为草稿" }).click();
    const draft = page.getByRole("region", { name: "待你确认的草稿" });
    await draft.waitFor({ timeout: 30_000 });
    // A draft schedules nothing.
    expect(await app.backend.invoke("kestrix:runner-list-scheduled", {})).toEqual([]);
    expect(await page.getByText("还没有定时任务").isVisible()).toBe(true);
    await app.screenshot("kestrix-draft");

    await draft.getByRole("button", { name: "确认创建" }).click();
    await expect.poll(() => tasks().textContent().catch(() => ""), { timeout: 30_000 }).toContain("晨间巡检");

    // The runner fires it when its time comes; the run lands in the history.
    const run = runs().getByRole("listitem").filter({ hasText: "晨间巡检" });
    await expect.poll(() => run.locator(".ui-badge__text").first().textContent().catch(() => ""), { timeout: 120_000 }).toBe("已完成");
    expect(await run.locator(".k-text").textContent()).toBe(kAnswer);
    expect(await page.evaluate(() => (window as { __pwned?: unknown }).__pwned)).toBeUndefined();
    await app.screenshot("kestrix-run");

    // Its chat opens on the chat screen, with the run's answer in it.
    await run.getByRole("button", { name: "打开对话" }).click();
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toMatch(/^#\/chat\?session=context-session:kestrix:/);
    const transcript = page.getByRole("log", { name: "对话内容" });
    await expect.poll(() => transcript.textContent(), { timeout: 30_000 }).toContain("今日巡检完成");
    await expect.poll(() => page.locator(".session-heading").textContent()).toBe("晨间巡检");
    await app.screenshot("kestrix-run-chat");
    expect(await page.evaluate(() => (window as { __pwned?: unknown }).__pwned)).toBeUndefined();

    // Back on Kestrix, the task runs again when asked, and its second run is listed.
    await page.getByRole("link", { name: "Kestrix" }).click();
    await tasks().getByRole("listitem").filter({ hasText: "晨间巡检" }).getByRole("button", { name: "立即执行" }).click();
    await expect.poll(() => run.count(), { timeout: 60_000 }).toBe(2);
    await expect.poll(() => run.first().locator(".ui-badge__text").first().textContent().catch(() => ""), { timeout: 120_000 }).toBe("已完成");

    // The runner stops and says so, also after a reload.
    await page.getByRole("button", { name: "停止运行器" }).click();
    await expect.poll(runnerState, { timeout: 30_000 }).toBe("已停止");
    await app.reload();
    await expect.poll(runnerState, { timeout: 30_000 }).toBe("已停止");
    expect(app.problems(kReloadCuts)).toEqual([]);
  });

  it("refuses a draft the user discards, so nothing is scheduled", async () => {
    await page.getByRole("textbox", { name: "任务名称" }).fill("不要的任务");
    await page.getByRole("textbox", { name: "要做什么" }).fill("写一条不需要的摘要");
    await page.getByLabel("调度方式").selectOption("interval");
    await page.getByLabel("间隔（分钟）", { exact: true }).fill("0");
    await page.getByRole("button", { name: "预览" }).click();
    await expect.poll(() => page.getByText("间隔须为不小于 1 的整数分钟").isVisible()).toBe(true);
    await page.getByLabel("间隔（分钟）", { exact: true }).fill("90");
    await page.getByRole("button", { name: "预览" }).click();
    await page.getByRole("region", { name: "预览结果" }).getByRole("button", { name: "保存为草稿" }).click();
    await page.getByRole("region", { name: "待你确认的草稿" }).getByRole("button", { name: "放弃草稿" }).click();
    await page.getByRole("button", { name: "预览" }).waitFor({ timeout: 30_000 });
    const scheduled = (await app.backend.invoke("kestrix:runner-list-scheduled", {})) as { name: string }[];
    expect(scheduled.map((task) => task.name)).toEqual(["晨间巡检"]);
    expect(await tasks().textContent()).not.toContain("不要的任务");
  });

  it("stops a run the user stops while the model is still answering", async () => {
    await page.getByRole("button", { name: "启动运行器" }).click();
    await expect.poll(runnerState, { timeout: 30_000 }).toBe("运行中");
    // The next answer never ends on its own.
    model.script({ text: "还在想", hang: true });
    const run = runs().getByRole("listitem").filter({ hasText: "晨间巡检" });
    await tasks().getByRole("listitem").filter({ hasText: "晨间巡检" }).getByRole("button", { name: "立即执行" }).click();
    await expect.poll(() => run.count(), { timeout: 60_000 }).toBe(3);
    await expect.poll(() => run.first().locator(".ui-badge__text").first().textContent(), { timeout: 60_000 }).toBe("执行中");
    await app.screenshot("kestrix-run-running");
    await run.first().getByRole("button", { name: "停止" }).click();
    await expect.poll(() => run.first().locator(".ui-badge__text").first().textContent(), { timeout: 60_000 }).toBe("已停止");
    await app.screenshot("kestrix-run-stopped");
    await page.getByRole("button", { name: "停止运行器" }).click();
    await expect.poll(runnerState, { timeout: 30_000 }).toBe("已停止");

    // Removed, the task leaves the list; its runs stay in the history.
    await tasks().getByRole("listitem").filter({ hasText: "晨间巡检" }).getByRole("button", { name: "删除" }).click();
    await page.getByText("还没有定时任务").waitFor({ timeout: 30_000 });
    expect(await app.backend.invoke("kestrix:runner-list-scheduled", {})).toEqual([]);
    expect(await runs().locator(":scope > li").count()).toBe(3);
    // A run with a chat keeps the task's name after the task is gone.
    await expect.poll(() => run.count(), { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
  });

  it("walks the profile interview to the end and passes axe in light and dark", async () => {
    const profile = page.getByRole("region", { name: "创作者档案" });
    expect(await profile.locator(".ui-badge__text").textContent()).toBe("尚未设定");
    await profile.getByRole("button", { name: "开始设定" }).click();
    const lines = profile.getByRole("list", { name: "设定访谈" });
    await expect.poll(() => lines.getByRole("listitem").count(), { timeout: 30_000 }).toBe(1);
    await profile.getByRole("textbox", { name: "你的回答" }).fill("每周三篇深度长文");
    await profile.getByRole("button", { name: "发送" }).click();
    await expect.poll(() => lines.textContent(), { timeout: 30_000 }).toContain("已记录（1/5");
    await app.screenshot("kestrix-interview");
    await profile.getByRole("button", { name: "跳过，使用默认" }).click();
    await expect.poll(() => profile.locator(".ui-badge__text").textContent(), { timeout: 30_000 }).toBe("已完成设定");
    expect((await app.backend.invoke("kestrix:profile:onboarding-status", {})) as { completed: boolean }).toMatchObject({ completed: true });

    // A profile document edited by hand is saved as typed.
    await profile.getByText("档案文档").click();
    await profile.getByLabel("文档").selectOption("creatorProfile");
    const content = profile.getByRole("textbox", { name: "内容（Markdown）" });
    await content.fill("# 创作者档案\n\n每周三篇深度长文，面向独立开发者。");
    await profile.getByRole("button", { name: "保存文档" }).click();
    await profile.getByRole("status").filter({ hasText: "文档已保存" }).waitFor({ timeout: 30_000 });
    const bundle = (await app.backend.invoke("kestrix:profile:get-bundle", {})) as { creatorProfile: string };
    expect(bundle.creatorProfile).toBe("# 创作者档案\n\n每周三篇深度长文，面向独立开发者。");

    expect(app.describeAxe(await app.axe())).toEqual([]);
    await app.screenshot("kestrix-light", { fullPage: true });
    await page.emulateMedia({ colorScheme: "dark" });
    expect(app.describeAxe(await app.axe())).toEqual([]);
    await app.screenshot("kestrix-dark", { fullPage: true });
    await page.emulateMedia({ colorScheme: "light" });
  });

  it("keeps an unsaved edit of each profile document over a look at another document or screen, until it is saved", async () => {
    const profile = () => page.getByRole("region", { name: "创作者档案" });
    const content = () => profile().getByRole("textbox", { name: "内容（Markdown）" });
    const unsaved = () => profile().getByRole("status").filter({ hasText: "有未保存的修改" });
    const openDocs = async () => {
      const docs = profile().locator("details.k-docs");
      if ((await docs.getAttribute("open")) === null) await profile().getByText("档案文档").click();
    };
    await openDocs();
    await profile().getByLabel("文档").selectOption("creatorProfile");
    const storedUser = ((await app.backend.invoke("kestrix:profile:get-bundle", {})) as { user: string }).user;
    await content().fill("# 创作者档案\n\n我花了十分钟写的定位说明。");
    await profile().getByLabel("文档").selectOption("user");
    await content().fill("# 关于你\n\n另一份没保存的草稿。");
    await profile().getByLabel("文档").selectOption("creatorProfile");
    expect(await content().inputValue()).toBe("# 创作者档案\n\n我花了十分钟写的定位说明。");
    await unsaved().waitFor();

    await nav("工作台").click();
    await page.waitForURL(/#\/home/);
    await page.locator("#k-profile-title").waitFor({ state: "detached" });
    await nav("Kestrix").click();
    await openDocs();
    await expect.poll(() => content().inputValue(), { timeout: 30_000 }).toBe("# 创作者档案\n\n我花了十分钟写的定位说明。");
    await unsaved().waitFor();
    await app.screenshot("kestrix-profile-draft-kept");

    await profile().getByRole("button", { name: "保存文档" }).click();
    await profile().getByRole("status").filter({ hasText: "文档已保存" }).waitFor({ timeout: 30_000 });
    expect(await unsaved().count()).toBe(0);
    const bundle = (await app.backend.invoke("kestrix:profile:get-bundle", {})) as { creatorProfile: string; user: string };
    expect(bundle.creatorProfile).toBe("# 创作者档案\n\n我花了十分钟写的定位说明。");
    expect(bundle.user).toBe(storedUser);
    // The other document's edit is still its own, and typing the stored text back leaves none.
    await profile().getByLabel("文档").selectOption("user");
    expect(await content().inputValue()).toBe("# 关于你\n\n另一份没保存的草稿。");
    await content().fill(storedUser);
    expect(await unsaved().count()).toBe(0);
  });

  it("keeps a task being described while the user looks at another screen, until it is scheduled", async () => {
    const away = async () => {
      await nav("工作台").click();
      await page.waitForURL(/#\/home/);
      // The screen is gone, not only hidden behind the next one.
      await page.locator("main .k-task-form").waitFor({ state: "detached" });
      await nav("Kestrix").click();
    };
    const name = page.getByRole("textbox", { name: "任务名称" });
    const what = page.getByRole("textbox", { name: "要做什么" });
    await name.fill("每周选题");
    await what.fill("每周一读我的笔记文件夹，写三个带标题和开头的选题");
    await page.getByLabel("调度方式").selectOption("daily");
    await page.getByLabel("每天的时间", { exact: true }).fill("08:30");
    await away();
    await expect.poll(() => what.inputValue(), { timeout: 30_000 }).toBe("每周一读我的笔记文件夹，写三个带标题和开头的选题");
    expect(await name.inputValue()).toBe("每周选题");
    expect(await page.getByLabel("调度方式").inputValue()).toBe("daily");
    expect(await page.getByLabel("每天的时间", { exact: true }).inputValue()).toBe("08:30");
    await app.screenshot("kestrix-draft-kept");

    await page.getByRole("button", { name: "预览" }).click();
    await page.getByRole("region", { name: "预览结果" }).getByRole("button", { name: "保存为草稿" }).click();
    await page.getByRole("region", { name: "待你确认的草稿" }).getByRole("button", { name: "确认创建" }).click();
    await expect.poll(() => tasks().textContent().catch(() => ""), { timeout: 30_000 }).toContain("每周选题");
    await away();
    await expect.poll(() => name.inputValue(), { timeout: 30_000 }).toBe("");
    expect(await what.inputValue()).toBe("");
    await tasks().getByRole("listitem").filter({ hasText: "每周选题" }).getByRole("button", { name: "删除" }).click();
    await expect.poll(() => tasks().textContent().catch(() => ""), { timeout: 30_000 }).not.toContain("每周选题");
  });

  it("while the runner runs, a runner state that changes nothing in the lists reads none of them again; a task scheduled elsewhere joins once", async () => {
    await page.getByRole("button", { name: "启动运行器" }).click();
    await expect.poll(runnerState, { timeout: 30_000 }).toBe("运行中");
    // Counted in the page, as its store hears them.
    await page.evaluate(() => {
      const seen = window as unknown as { __states: number; __VANTOR_IPC__: { listen(event: string, handler: () => void): () => void } };
      seen.__states = 0;
      seen.__VANTOR_IPC__.listen("kestrix:runner-status", () => (seen.__states += 1));
    });
    const heard = () => page.evaluate(() => (window as unknown as { __states: number }).__states);
    const listReads = (from: number) =>
      app.server.calls.slice(from).filter((call) => {
        const channel = (call.args as { channel?: unknown } | null)?.channel;
        return call.command === "ipc_invoke" && typeof channel === "string" && kListChannels.includes(channel);
      }).length;
    {
      // What the start itself asked for is read by now.
      await new Promise((done) => setTimeout(done, 1_000));
      const quiet = app.server.calls.length;
      // The runner's state sent again and again, as its ticks and its settings send it,
      // each further apart than a burst: the interval changes, the lists do not.
      for (const minutes of [25, 30, 35, 40, 45, 50]) {
        await app.backend.invoke("kestrix:runner-set-config", { intervalMinutes: minutes });
        await new Promise((done) => setTimeout(done, 400));
      }
      await expect.poll(heard, { timeout: 30_000 }).toBeGreaterThanOrEqual(6);
      expect(listReads(quiet)).toBe(0);

      // Added through the channel, as the assistant or another window would: its events
      // (a checkpoint or two and the runner's state, which now carries the task) read once.
      const added = app.server.calls.length;
      await app.backend.invoke("kestrix:runner-add-scheduled", { name: "周五发布咖啡图文", prompt: "写一篇咖啡图文", mode: "interval", intervalMinutes: 600, enabled: true });
      await expect.poll(() => tasks().textContent().catch(() => ""), { timeout: 30_000 }).toContain("周五发布咖啡图文");
      await new Promise((done) => setTimeout(done, 1_000));
      // One read: each list once, and the task list again for the runs' names.
      expect(listReads(added)).toBe(4);
      await app.screenshot("kestrix-runner-quiet");
    }
    await page.getByRole("button", { name: "停止运行器" }).click();
    await expect.poll(runnerState, { timeout: 30_000 }).toBe("已停止");
  });
});

describe("the profile interview on the English page", () => {
  it("asks, acknowledges and finishes in English, and Skip sends a skip the back end takes", async () => {
    const english = await openApp({
      waitFor: null,
      path: "/#/kestrix",
      before: async (backend, home) => {
        await backend.invoke("db:save-settings", { workspace_dir: path.join(home.home, ".vantor") });
      },
    });
    try {
      const page = english.page;
      await page.getByRole("heading", { name: "Kestrix", level: 1, exact: true }).waitFor({ timeout: 60_000 });
      await page.getByRole("combobox", { name: "界面语言" }).selectOption("en");
      const profile = page.getByRole("region", { name: "Creator profile" });
      await profile.getByRole("button", { name: "Start setup" }).click();
      const lines = profile.getByRole("list", { name: "Setup interview" });
      await expect.poll(() => lines.getByRole("listitem").count(), { timeout: 30_000 }).toBe(1);
      await profile.getByRole("textbox", { name: "Your answer" }).fill("Three long essays a week");
      await profile.getByRole("button", { name: "Send" }).click();
      await expect.poll(() => lines.textContent(), { timeout: 30_000 }).toContain("Noted (1/5).");
      await english.screenshot("kestrix-interview-en");
      const said = (await lines.allTextContents()).join("\n");
      expect(said).toContain("2/5 What is your main creative goal?");
      expect(said).not.toMatch(/[\u4e00-\u9fff]/);
      // Switched, the same conversation reads in Chinese, and back in English.
      await page.getByRole("combobox", { name: "Language" }).selectOption("zh-CN");
      await expect.poll(() => page.getByRole("region", { name: "创作者档案" }).textContent(), { timeout: 15_000 }).toContain("已记录（1/5）。");
      await page.getByRole("combobox", { name: "界面语言" }).selectOption("en");
      await profile.getByRole("button", { name: /^Skip/ }).click();
      await expect.poll(() => profile.locator(".ui-badge__text").textContent(), { timeout: 30_000 }).toBe("Set up");
      expect((await english.backend.invoke("kestrix:profile:onboarding-status", {})) as { completed: boolean }).toMatchObject({ completed: true });
    } finally {
      await english.close();
    }
  });
});
