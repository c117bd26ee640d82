// The page and its back end: a back end that goes away mid-answer, a stop the back end
// refuses, reads that fail, and the way back. The built page in Chromium against a real
// `vantor --headless`, with a loopback model that streams slowly.
import type { Page, Route } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, configureStubSource, createTempHome, openApp, startModelStub } from "./harness";
import { createSessions } from "./harness/chat-seed";

const opened = closedAfterEach();

const messageBox = (page: Page) => page.getByRole("textbox", { name: "消息" });
const transcript = (page: Page) => page.getByRole("log", { name: "对话内容" });
const sessions = (page: Page) => page.locator(".chat-sidebar");
const connectionState = (page: Page) => page.getByTestId("connection").getAttribute("data-state");

async function openChat(seed: string[] = []) {
  const model = (opened.model = await startModelStub());
  // The automatic title and any other side call get a short answer of their own.
  model.unstreamed = { text: '{"title":"标题"}' };
  const home = (opened.home = createTempHome());
  const run = (opened.run = await openApp({
    home,
    waitFor: "textarea",
    before: async (backend) => {
      await configureStubSource(backend, model.url);
      await createSessions(backend, seed);
    },
  }));
  await expect.poll(() => messageBox(run.page).isEnabled(), { timeout: 30_000 }).toBe(true);
  return { run, model, page: run.page };
}

async function say(page: Page, text: string): Promise<void> {
  await messageBox(page).fill(text);
  await messageBox(page).press("Enter");
}

// Answers the page's calls of `channel` (or of the direct command of that name) with the
// back end's failure `error` while `failing()`.
async function failChannel(page: Page, channel: string, error: string, failing: () => boolean = () => true): Promise<void> {
  await page.route("**/ipc", (route: Route) => {
    const call = route.request().postDataJSON() as { command?: unknown; args?: { channel?: unknown } } | null;
    if ((call?.args?.channel === channel || call?.command === channel) && failing()) {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ error }) });
    }
    return route.fallback();
  });
}

describe("a back end that goes away", () => {
  it("ends the turn in flight as interrupted with its partial answer, says lost, and recovers when a back end is back", async () => {
    const { run, model, page } = await openChat();
    model.script({ text: ["第一段回答，", "还在继续写", "……", "永远写不完"], firstDelayMs: 200, delayMs: 400, hang: true });
    await say(page, "写一篇长文");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("还在继续写");

    await run.backend.kill();
    const killed = Date.now();
    const turn = transcript(page).locator(".turn").last();
    await expect.poll(() => turn.getAttribute("data-status"), { timeout: 5_000, interval: 50 }).toBe("interrupted");
    console.log(`interrupted on screen ${Date.now() - killed} ms after the back end was killed`);
    expect(await connectionState(page)).toBe("lost");
    expect(await page.getByTestId("connection").textContent()).toContain("连接已断开");
    const text = (await turn.textContent()) ?? "";
    expect(text).toContain("第一段回答，还在继续写");
    expect(text).toContain("与 Vantor 服务的连接中断");
    expect(await transcript(page).locator(".working").count()).toBe(0);
    expect(await page.getByRole("button", { name: "停止" }).count()).toBe(0);
    await run.screenshot("connection-lost-mid-answer");

    // A new back end on the same home: the page notices by itself, reads its lists
    // again, and chats.
    await run.restartBackend();
    await expect.poll(() => connectionState(page), { timeout: 15_000 }).toBe("connected");
    await expect.poll(() => sessions(page).locator(".session-row").count(), { timeout: 15_000 }).toBe(1);
    expect(await turn.textContent()).toContain("第一段回答，还在继续写");
    model.script({ text: "又连上了。" });
    await say(page, "还在吗");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("又连上了。");
    await expect.poll(() => transcript(page).locator(".turn").last().getAttribute("data-status"), { timeout: 30_000 }).toBe("done");
    await run.screenshot("connection-recovered");
  });

  it("shows a failed read with 重试 and no placeholder beside it, and reads again on 重试", async () => {
    const { run, page } = await openChat(["旧对话"]);
    await sessions(page).getByRole("button", { name: /旧对话/ }).click();
    await expect.poll(() => transcript(page).textContent(), { timeout: 15_000 }).toContain("在下方输入消息开始对话。");
    let failing = true;
    await failChannel(page, "sessions:list", "会话列表读取失败（测试）", () => failing);
    await failChannel(page, "chat:get-messages", "消息读取失败（测试）", () => failing);
    await run.reload();

    const sidebar = sessions(page);
    await expect.poll(() => sidebar.textContent(), { timeout: 15_000 }).toContain("会话列表读取失败（测试）");
    expect(await sidebar.textContent()).not.toMatch(/没有对话|正在加载…/);
    expect(await sidebar.getByRole("button", { name: "重试" }).count()).toBe(1);

    // The session the page had open is read again too, and fails the same way.
    await expect.poll(() => transcript(page).textContent(), { timeout: 15_000 }).toContain("消息读取失败（测试）");
    expect(await transcript(page).textContent()).not.toContain("在下方输入消息开始对话。");
    await run.screenshot("connection-failed-reads");

    failing = false;
    await sidebar.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => sidebar.locator(".session-title").allTextContents(), { timeout: 15_000 }).toEqual(["旧对话"]);
    expect(await sidebar.textContent()).not.toContain("会话列表读取失败");
    await transcript(page).getByRole("button", { name: "重试" }).click();
    await expect.poll(() => transcript(page).textContent(), { timeout: 15_000 }).toContain("在下方输入消息开始对话。");
    expect(await transcript(page).textContent()).not.toContain("消息读取失败");
  });
});

describe("a bridge that goes away without a word", () => {
  // Its calls are refused from then on, which the browser reports; that is the test's doing.
  const here = closedAfterEach({ ignore: [/ERR_CONNECTION_REFUSED/, /\/events: /] });

  it("is noticed by the page itself: the turn in flight ends as interrupted and the header says lost", async () => {
    const model = (here.model = await startModelStub());
    model.unstreamed = { text: '{"title":"标题"}' };
    const run = (here.run = await openApp({ waitFor: "textarea", before: (backend) => configureStubSource(backend, model.url) }));
    const { page } = run;
    await expect.poll(() => messageBox(page).isEnabled(), { timeout: 30_000 }).toBe(true);
    model.script({ text: ["没有告别", "的回答"], delayMs: 300, hang: true });
    await say(page, "开始");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("没有告别的回答");
    await run.server.close();
    const closed = Date.now();
    const turn = transcript(page).locator(".turn").last();
    await expect.poll(() => turn.getAttribute("data-status"), { timeout: 15_000 }).toBe("interrupted");
    console.log(`interrupted on screen ${Date.now() - closed} ms after the bridge closed`);
    expect(await connectionState(page)).toBe("lost");
    expect(await turn.textContent()).toContain("没有告别的回答");
    // The back end still streams the answer nobody reads: ending the model ends its turn.
    await model.close();
    delete here.model;
  });
});

describe("other screens' first reads", () => {
  const screens = [
    { name: "Kestrix's runner", path: "/#/kestrix", channel: "kestrix_runner_status", loading: "正在读取…", loaded: "已停止" },
    { name: "memories", path: "/#/agents?group=memory", channel: "memory:list", loading: "正在读取…", loaded: "共 0 条" },
    { name: "teams", path: "/#/agents?group=teams", channel: "team-runtime:list-sessions", loading: "正在读取…", loaded: "还没有团队" },
    { name: "the account", path: "/#/settings?group=account", channel: "auth:get-state", loading: "正在读取…", loaded: "未登录" },
  ];
  it.each(screens)("$name: a failed read says so with 重试 instead of its loading line, and 重试 reads it", async ({ path, channel, loading, loaded }) => {
    const run = (opened.run = await openApp({ path: "/#/settings?group=about" }));
    const { page } = run;
    let failing = true;
    await failChannel(page, channel, "读取失败（测试）", () => failing);
    await page.goto(`${run.url}${path}`);
    const main = page.locator("main");
    await expect.poll(() => main.textContent(), { timeout: 15_000 }).toContain("读取失败（测试）");
    expect(await main.textContent()).not.toContain(loading);
    await run.screenshot(`connection-failed-read-${channel.replace(/[^a-z]+/g, "-")}`);
    failing = false;
    await main.getByRole("button", { name: "重试" }).click();
    await expect.poll(() => main.textContent(), { timeout: 15_000 }).toContain(loaded);
    expect(await main.textContent()).not.toContain("读取失败（测试）");
  });
});

describe("stop", () => {
  it("ends the turn on screen even when the back end refuses the cancel", async () => {
    const { page } = await openChat();
    await failChannel(page, "chat:cancel", "取消失败（测试）");
    const { model } = opened;
    model!.script({ text: ["一段", "停不下来的回答"], hang: true });
    await say(page, "说下去");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("停不下来的回答");
    await page.getByRole("button", { name: "停止" }).click();
    const turn = transcript(page).locator(".turn").last();
    await expect.poll(() => turn.getAttribute("data-status"), { timeout: 10_000 }).toBe("cancelled");
    expect(await turn.textContent()).toContain("停不下来的回答");
    await expect.poll(() => page.getByRole("button", { name: "发送" }).count()).toBe(1);
    expect(await transcript(page).locator(".working").count()).toBe(0);
    await expect.poll(() => page.locator(".chat-main").textContent()).toContain("取消失败（测试）");
    await opened.run!.screenshot("connection-stop-refused");
    // The back end never heard the stop: end its turn, or closing it waits for the stream.
    const sessionId = await sessions(page).locator("button[aria-current=true]").getAttribute("data-session-id");
    await opened.run!.backend.send("chat:cancel", { sessionId });
  });
});

describe("the transcript after sending", () => {
  it("brings the sent message into view even when the user had scrolled up", async () => {
    const { page } = await openChat();
    const long = Array.from({ length: 60 }, (_, index) => `第 ${index + 1} 行内容。`).join("\n\n");
    for (let index = 0; index < 2; index++) {
      opened.model!.script({ text: long, chunkChars: 400 });
      await say(page, `长回答 ${index + 1}`);
      await expect.poll(() => transcript(page).locator(".turn[data-status=done]").count(), { timeout: 30_000 }).toBe(index + 1);
    }
    await transcript(page).evaluate((element) => (element.scrollTop = 0));
    await expect.poll(() => transcript(page).evaluate((element) => element.scrollTop)).toBe(0);
    opened.model!.script({ text: "短回答。" });
    await say(page, "最新的一条消息");
    const sent = transcript(page).getByText("最新的一条消息");
    await expect.poll(() => sent.isVisible(), { timeout: 15_000 }).toBe(true);
    const inView = async () => {
      const box = await sent.boundingBox();
      const frame = await transcript(page).boundingBox();
      return !!box && !!frame && box.y >= frame.y && box.y + box.height <= frame.y + frame.height;
    };
    await expect.poll(inView, { timeout: 15_000 }).toBe(true);
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("短回答。");
    await opened.run!.screenshot("connection-sent-in-view");
  });
});

describe("the log panel", () => {
  it("shows each line's time as a local date, not as milliseconds", async () => {
    const run = (opened.run = await openApp({ path: "/#/settings?group=diagnostics" }));
    const lines = run.page.getByRole("list", { name: "日志" }).getByRole("listitem");
    await expect.poll(() => lines.count(), { timeout: 30_000 }).toBeGreaterThan(0);
    const texts = await lines.allTextContents();
    for (const text of texts) expect(text).not.toMatch(/^\s*\d{12,}/);
    expect(texts.some((text) => /^\s*\d{4}[-/]\d{1,2}[-/]\d{1,2}/.test(text))).toBe(true);
    await run.screenshot("connection-log-times");
  });
});
