// The chat screen as a user drives it: the built page in Chromium, the real back end,
// and a loopback model whose answers each test scripts.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, kReloadCuts, openApp, startModelStub, type AppRun, type ModelStub, type Round, type TempHome } from "./harness";
import { blockSessionFile, createSessions, seedConversation } from "./harness/chat-seed";

let app: AppRun | undefined;
let model: ModelStub | undefined;
let home: TempHome | undefined;

afterEach(async () => {
  await app?.close();
  await model?.close();
  home?.remove();
  app = undefined;
  model = undefined;
  home = undefined;
});
afterAll(closeBrowser);

interface Chat {
  app: AppRun;
  model: ModelStub;
  page: Page;
  workspace: string;
  // Every address handed to the system opener, one a line.
  openedFile: string;
}

// A set-up window on the chat screen. The system opener is a script that writes down
// what it was asked to open, so no browser ever starts and nothing leaves the machine.
async function openChat(options: { seed?: string[]; otherModel?: string; env?: Record<string, string> } = {}): Promise<Chat> {
  model = await startModelStub();
  // The automatic title asks the model once more after a session's first message.
  model.fallback = { text: '{"title":"自动标题"}' };
  home = createTempHome();
  const bin = path.join(home.root, "bin");
  const openedFile = path.join(home.root, "opened.txt");
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`, { mode: 0o755 });
  const workspace = path.join(home.home, "Documents", "chat-work");
  fs.mkdirSync(workspace, { recursive: true });
  const stub = model;
  app = await openApp({
    home,
    env: { PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}`, ...options.env },
    waitFor: "textarea",
    before: async (backend) => {
      await backend.invoke("db:save-settings", { workspace_dir: workspace });
      // A second source set up first, so the stub's own model stays the chat's default.
      if (options.otherModel) {
        await backend.invoke("llm-readiness:configure-custom-source", {
          baseURL: stub.url,
          apiKey: "sk-other",
          presetId: "custom",
          protocol: "openai",
          preferredModel: options.otherModel,
          name: "Other",
        });
      }
      await backend.invoke("llm-readiness:configure-custom-source", {
        baseURL: stub.url,
        apiKey: "sk-test",
        presetId: "custom",
        protocol: "openai",
        preferredModel: "stub-model",
        name: "Stub",
      });
      await createSessions(backend, options.seed ?? []);
    },
  });
  const page = app.page;
  await expect.poll(() => messageBox(page).isEnabled(), { timeout: 30_000 }).toBe(true);
  return { app, model, page, workspace, openedFile };
}

const messageBox = (page: Page) => page.getByRole("textbox", { name: "消息" });
const transcript = (page: Page) => page.getByRole("log", { name: "对话内容" });
const sessionList = (page: Page) => page.getByRole("list", { name: "对话", exact: true });
const sessionTitles = async (page: Page) =>
  (await sessionList(page).locator(".session-title").allTextContents()).map((text) => text.trim());

// One action of the open session, from a menu of the header's toolbar.
async function sessionAction(page: Page, name: string, menu = "对话操作"): Promise<void> {
  await page.getByRole("toolbar", { name: "对话工具栏" }).getByRole("button", { name: menu, exact: true }).click();
  await page.getByRole("menuitem", { name, exact: true }).click();
}

async function say(page: Page, text: string): Promise<void> {
  await messageBox(page).fill(text);
  await messageBox(page).press("Enter");
}

// Until `turns` turns of this page have ended and nothing is working.
async function waitIdle(page: Page, turns = 1): Promise<void> {
  await expect
    .poll(() => transcript(page).locator(".turn:not([data-status=running])").count(), { timeout: 30_000 })
    .toBeGreaterThanOrEqual(turns);
  await expect.poll(() => transcript(page).locator(".working").count(), { timeout: 30_000 }).toBe(0);
  await expect.poll(() => page.getByRole("button", { name: "发送" }).count(), { timeout: 30_000 }).toBe(1);
}

// What the transcript showed, in the order each state first appeared; recorded in the page
// on every change, so a state that lasts one frame is still seen.
async function recordStates(page: Page, marks: Record<string, string>): Promise<void> {
  await page.evaluate((wanted) => {
    const seen: string[] = [];
    (window as unknown as { __states: string[] }).__states = seen;
    const check = () => {
      const log = document.querySelector('[role="log"]');
      if (!log) return;
      for (const [name, selectorAndText] of Object.entries(wanted)) {
        if (seen.includes(name)) continue;
        const [selector, text] = selectorAndText.split("|");
        const found = Array.from(log.querySelectorAll(selector!)).some((node) => !text || (node.textContent ?? "").includes(text));
        if (found) seen.push(name);
      }
    };
    new MutationObserver(check).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    check();
  }, marks);
}

const states = (page: Page) => page.evaluate(() => (window as unknown as { __states: string[] }).__states);

describe("a chat turn", () => {
  it("shows thinking, a tool card from running to done, the streamed text and the final message, in that order", async () => {
    const chat = await openChat();
    const { page } = chat;
    chat.model.script(
      { reasoning: "Let me run it.", toolCalls: [{ name: "shell", arguments: { command: "sleep 1" } }] },
      { reasoning: "Now the answer.", text: ["The tool ", "ran ", "**fine**."], delayMs: 150 },
    );
    await recordStates(page, {
      thinking: ".thinking",
      "tool running": ".tool-card .badge|运行中",
      "tool done": ".tool-card .badge|已完成",
      "text streaming": ".answer|The tool",
      "final message": ".answer strong|fine",
      "turn over": ".turn[data-status=done]",
    });
    await say(page, "run a slow command");
    await waitIdle(page);
    expect(await states(page)).toEqual(["thinking", "tool running", "tool done", "text streaming", "final message", "turn over"]);

    const card = transcript(page).locator(".tool-card");
    await expect.poll(() => card.getByRole("status").textContent()).toBe("已完成");
    // The output is folded until asked for.
    await expect.poll(() => card.locator(".tool-output").count()).toBe(0);
    await card.getByRole("button", { name: "详情" }).click();
    await expect.poll(() => card.locator(".tool-output").count()).toBe(1);
    // The thinking folds once it is over, and opens again on request.
    const thinking = transcript(page).getByRole("button", { name: "思考过程" }).first();
    expect(await thinking.getAttribute("aria-expanded")).toBe("false");
    await thinking.click();
    await expect.poll(() => transcript(page).textContent()).toContain("Let me run it.");

    // The automatic title replaces the placeholder in the list, and the context usage shows.
    await expect.poll(() => sessionTitles(page), { timeout: 30_000 }).toContain("自动标题");
    await expect.poll(() => page.locator("meter").count()).toBe(1);
    await chat.app.screenshot("chat-tool-turn");
    expect(chat.app.problems()).toEqual([]);
  });

  it("shows a failed turn's error on the message and gives the text back to the composer, also after a reload", async () => {
    const chat = await openChat();
    const { page } = chat;
    chat.model.script({ status: 401, error: "invalid api key" });
    await say(page, "this one fails");
    const error = transcript(page).getByRole("alert");
    // The back end's own words: its title for the failure and the provider's text.
    await expect.poll(() => error.textContent(), { timeout: 30_000 }).toContain("invalid api key");
    await expect.poll(() => messageBox(page).inputValue()).toBe("this one fails");
    await chat.app.screenshot("chat-failed-turn");
    // The draft is kept until it is sent, across a reload of the page.
    await messageBox(page).fill("this one fails, edited");
    await chat.app.reload();
    await expect.poll(() => messageBox(page).inputValue(), { timeout: 30_000 }).toBe("this one fails, edited");
    expect(chat.app.problems({ ignore: [/HTTP 401/] })).toEqual([]);
  });

  it("keeps an answer the disk did not take on screen, says so, and the next message saves it", async () => {
    const chat = await openChat();
    const { page } = chat;
    chat.model.unstreamed = { text: '{"title":"自动标题"}' };
    chat.model.script({ text: "标题：周末去公园", firstDelayMs: 1500 }, { text: "标题：雨天读书" });
    await say(page, "写个标题，这次存不下");
    // The question is on disk before the model is asked; a folder put where its session
    // file is makes the answer's save fail, as a full disk would.
    await chat.model.waitForChatRequests(1);
    const file = blockSessionFile(home!.root, "写个标题，这次存不下");
    expect(file).toBeDefined();

    const error = transcript(page).getByRole("alert");
    await expect.poll(() => error.textContent(), { timeout: 30_000 }).toContain("这条回答已显示，但没能保存到磁盘");
    await waitIdle(page);
    expect(await transcript(page).textContent()).toContain("标题：周末去公园");
    // Answered already: the question is not handed back, and the answer can be copied.
    expect(await messageBox(page).inputValue()).toBe("");
    expect(await transcript(page).getByRole("button", { name: "重新编辑这条消息" }).count()).toBe(0);
    expect(await transcript(page).getByRole("button", { name: "复制回答" }).count()).toBe(1);
    await chat.app.screenshot("chat-answer-not-saved");
    // The same notice in the other language and the dark theme.
    await page.getByLabel("界面语言").selectOption("en");
    await expect.poll(() => page.locator('[role="log"] [role="alert"]').textContent()).toContain("This answer is shown but could not be saved to disk.");
    await page.emulateMedia({ colorScheme: "dark" });
    await chat.app.screenshot("chat-answer-not-saved-en-dark");
    await page.getByLabel("Language").selectOption("zh-CN");
    await page.emulateMedia({ colorScheme: "light" });

    fs.rmSync(file!, { recursive: true });
    await say(page, "再来一个");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("标题：雨天读书");
    await waitIdle(page, 2);
    await chat.app.reload();
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("标题：雨天读书");
    expect(await transcript(page).textContent()).toContain("标题：周末去公园");
    expect(chat.app.problems({ ignore: [/没能保存到磁盘/] })).toEqual([]);
  });

  it("stops an answer within a second of Stop, and the run state says idle", async () => {
    const chat = await openChat();
    const { page } = chat;
    chat.model.script({ text: ["Here is a long ", "answer that never ends"], hang: true });
    await say(page, "talk forever");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("answer that never ends");
    const started = Date.now();
    await page.getByRole("button", { name: "停止" }).click();
    await expect.poll(() => transcript(page).textContent(), { timeout: 5_000, interval: 20 }).toContain("已停止生成。");
    const took = Date.now() - started;
    console.log(`cancel: stopped on screen ${took} ms after Stop`);
    expect(took).toBeLessThanOrEqual(1_000);
    await expect.poll(() => page.getByRole("button", { name: "发送" }).count()).toBe(1);
    expect(await transcript(page).locator(".spinner").count()).toBe(0);
    const sessionId = (await sessionList(page).locator("button[aria-current=true]").getAttribute("data-session-id"))!;
    const state = (await chat.app.backend.invoke("chat:get-runtime-state", sessionId)) as { isProcessing: boolean };
    expect(state.isProcessing).toBe(false);
    await expect.poll(() => chat.model.chatRequests()[0]?.aborted, { timeout: 10_000 }).toBe(true);
  });

  it("sends an image dropped in as a file and a file named by its path", async () => {
    const chat = await openChat();
    const { page } = chat;
    const notes = path.join(chat.workspace, "notes.md");
    fs.writeFileSync(notes, "# Notes\n\nsome notes\n");
    // The smallest PNG: one transparent pixel.
    const png = Buffer.from(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=",
      "base64",
    );
    await page.locator('input[type="file"]').setInputFiles({ name: "pixel.png", mimeType: "image/png", buffer: png });
    const chips = page.getByRole("list", { name: "附件" });
    await expect.poll(() => chips.textContent(), { timeout: 15_000 }).toContain("pixel");
    await page.getByRole("button", { name: "按路径添加" }).click();
    await page.getByRole("textbox", { name: "文件路径" }).fill(notes);
    await page.getByRole("button", { name: "添加", exact: true }).click();
    await expect.poll(() => chips.getByRole("listitem").count(), { timeout: 15_000 }).toBe(2);
    chat.model.script({ text: "Got both." });
    await say(page, "look at these");
    await waitIdle(page);
    await expect.poll(() => page.getByRole("list", { name: "附件" }).count()).toBe(0);
    const body = JSON.stringify(chat.model.chatRequests()[0]?.body);
    expect(body).toContain("pixel.png");
    expect(body).toContain("notes.md");
    expect(chat.app.problems()).toEqual([]);
  });

  it("keeps attachments not yet sent with their chat over a look at another chat, until they are sent or removed", async () => {
    const chat = await openChat({ seed: ["Alpha notes", "Beta draft"] });
    const { page } = chat;
    const notes = path.join(chat.workspace, "notes.md");
    fs.writeFileSync(notes, "# Notes\n\nsome notes\n");
    const open = async (title: RegExp) => {
      await sessionList(page).getByRole("button", { name: title }).click();
      await expect.poll(() => sessionList(page).locator("[aria-current] .session-title").textContent().catch(() => ""), { timeout: 15_000 }).toMatch(title);
    };
    const chips = page.getByRole("list", { name: "附件" });
    const attach = async () => {
      // The path field may still be open from the last file added.
      if ((await page.getByRole("textbox", { name: "文件路径" }).count()) === 0) await page.getByRole("button", { name: "按路径添加" }).click();
      await page.getByRole("textbox", { name: "文件路径" }).fill(notes);
      await page.getByRole("button", { name: "添加", exact: true }).click();
      await expect.poll(() => chips.getByRole("listitem").count(), { timeout: 15_000 }).toBe(1);
    };
    await open(/Alpha notes/);
    await messageBox(page).fill("summarise the attached notes");
    await attach();
    await open(/Beta draft/);
    await expect.poll(() => chips.count()).toBe(0);
    // Removed before a switch, an attachment does not come back.
    await attach();
    await chips.getByRole("button", { name: "移除附件 notes.md" }).click();
    await open(/Alpha notes/);
    await expect.poll(() => chips.getByRole("listitem").count(), { timeout: 15_000 }).toBe(1);
    expect(await messageBox(page).inputValue()).toBe("summarise the attached notes");
    await chat.app.screenshot("chat-attachment-kept");
    await open(/Beta draft/);
    expect(await chips.count()).toBe(0);

    await open(/Alpha notes/);
    chat.model.script({ text: "Read them." });
    await messageBox(page).press("Enter");
    await waitIdle(page);
    expect(JSON.stringify(chat.model.chatRequests().find((r) => (r.body as { stream?: boolean }).stream)?.body)).toContain("notes.md");
    await open(/Beta draft/);
    await open(/Alpha notes/);
    await expect.poll(() => transcript(page).textContent(), { timeout: 15_000 }).toContain("Read them.");
    expect(await chips.count()).toBe(0);
  });
});

// The tool results the model was sent in its latest turn request (each request carries
// the whole conversation so far).
function toolResults(chat: Chat): string[] {
  const turns = chat.model.chatRequests().filter((request) => (request.body as { stream?: boolean }).stream);
  const messages = (turns.at(-1)?.body as { messages?: { role?: string; content?: unknown }[] } | undefined)?.messages ?? [];
  return messages
    .filter((message) => message.role === "tool")
    .map((message) => (typeof message.content === "string" ? message.content : JSON.stringify(message.content)));
}
const badge = (page: Page) => transcript(page).locator(".tool-card .badge").last();
// The page reloaded and the session opened again, as a user comes back to it.
async function reopen(chat: Chat): Promise<void> {
  await chat.app.reload();
  await sessionList(chat.page).locator("button").first().click();
}

describe("the composer's model and an answer's actions", () => {
  it("switches the session's model from the chip, and the next requests use it, after a reload too", async () => {
    const chat = await openChat({ otherModel: "other-model" });
    const { page } = chat;
    chat.model.unstreamed = { text: '{"title":"模型"}' };
    const chip = page.getByRole("button", { name: /^模型: / });
    await expect.poll(() => chip.getAttribute("aria-label"), { timeout: 30_000 }).toBe("模型: stub-model");
    await chip.click();
    await page.getByRole("group", { name: "Other" }).getByRole("option", { name: "other-model", exact: true }).click();
    await expect.poll(() => chip.getAttribute("aria-label")).toBe("模型: other-model");

    chat.model.script({ text: "first" }, { text: "second" }, { text: "third" });
    const streamedModels = () =>
      chat.model
        .chatRequests()
        .map((request) => request.body as { model?: string; stream?: boolean })
        .filter((body) => body.stream)
        .map((body) => body.model);
    await say(page, "hello");
    await waitIdle(page);
    expect(streamedModels()).toEqual(["other-model"]);

    // The choice belongs to the session: a reload keeps it, and the default is one click back.
    await page.reload();
    await expect.poll(() => chip.getAttribute("aria-label"), { timeout: 30_000 }).toBe("模型: other-model");
    await say(page, "again");
    await waitIdle(page);
    expect(streamedModels()).toEqual(["other-model", "other-model"]);
    await chip.click();
    await page.getByRole("option", { name: "默认（stub-model）", exact: true }).click();
    await say(page, "back to default");
    await waitIdle(page, 2);
    expect(streamedModels()).toEqual(["other-model", "other-model", "stub-model"]);
  });

  it("lists every model its source offers, found again on request, and the one picked by search answers the next message", async () => {
    const chat = await openChat({ otherModel: "other-model" });
    const { page } = chat;
    chat.model.unstreamed = { text: '{"title":"模型"}' };
    // The service offers more than the model each source was set up with; nobody has
    // tested the sources since, so the menu knows only the configured ones.
    chat.model.models = ["stub-model", "stub-model-large", "other-model"];
    const chip = page.getByRole("button", { name: /^模型: / });
    await expect.poll(() => chip.getAttribute("aria-label"), { timeout: 30_000 }).toBe("模型: stub-model");
    await chip.click();
    const menu = page.getByRole("dialog", { name: "模型" });
    const stub = menu.getByRole("group", { name: "Stub" });
    await expect.poll(() => stub.getByRole("option").allTextContents()).toEqual(["stub-model"]);
    // Asking again tests each saved source with its stored key, and each lists all three.
    await menu.getByRole("button", { name: "重新获取模型列表" }).click();
    await expect.poll(() => stub.getByRole("option").allTextContents(), { timeout: 30_000 }).toEqual([
      "stub-model",
      "stub-model-large",
      "other-model",
    ]);
    await expect.poll(() => menu.getByRole("group", { name: "Other" }).getByRole("option").count()).toBe(3);
    await expect.poll(() => menu.locator(".model-menu__note").textContent()).toBe("模型列表已是最新。");
    await chat.app.screenshot("chat-model-menu");
    // Found by typing, picked with the keyboard.
    await menu.getByRole("combobox").fill("large");
    await expect.poll(() => menu.getByRole("option").allTextContents()).toEqual(["stub-model-large", "stub-model-large"]);
    await page.keyboard.press("Enter");
    await expect.poll(() => chip.getAttribute("aria-label")).toBe("模型: stub-model-large");
    expect(await menu.count()).toBe(0);

    chat.model.script({ text: "large answer" });
    await say(page, "which model?");
    await waitIdle(page);
    const streamed = chat.model
      .chatRequests()
      .map((request) => request.body as { model?: string; stream?: boolean })
      .filter((body) => body.stream)
      .map((body) => body.model);
    expect(streamed).toEqual(["stub-model-large"]);
    // The default in the settings is still the one configured.
    const route = (await chat.app.backend.invoke("ai-model-manager:resolve", { scope: "chat" })) as Record<string, unknown>;
    expect(route.modelName ?? route.model).toBe("stub-model");
  });

  it("fills the composer from a starter, and saves an answer as a manuscript that opens", async () => {
    const chat = await openChat();
    const { page } = chat;
    chat.model.unstreamed = { text: '{"title":"笔记"}' };
    await page.getByRole("list", { name: "开始方式" }).getByRole("button", { name: "写一篇小红书笔记" }).click();
    expect(await messageBox(page).inputValue()).toContain("小红书笔记");

    // A hostile first line: the file name stays one plain name in the manuscripts' root.
    const answer = "# ../../春日/穿搭\n\n三套搭配，**简单**好看。";
    chat.model.script({ text: answer });
    await say(page, "写一篇春日穿搭笔记");
    await waitIdle(page);
    const actions = transcript(page).getByRole("group", { name: "回答操作" });
    await actions.getByRole("button", { name: "存为稿件" }).click();
    await expect.poll(() => page.url(), { timeout: 30_000 }).toContain("#/manuscripts");
    const file = path.join(chat.workspace, "manuscripts", "春日 穿搭.md");
    await expect.poll(() => fs.existsSync(file), { timeout: 30_000 }).toBe(true);
    expect(fs.readFileSync(file, "utf8")).toBe(answer);
    await expect
      .poll(() => page.locator(".cm-content").textContent(), { timeout: 30_000 })
      .toContain("三套搭配，**简单**好看。");
    await chat.app.screenshot("chat-saved-as-manuscript");

    // The same answer as a rich post: a package whose body is the answer, opened in 稿件.
    await page.getByRole("link", { name: "对话" }).click();
    await transcript(page).getByRole("group", { name: "回答操作" }).getByRole("button", { name: "生成图文" }).click();
    const post = path.join(chat.workspace, "manuscripts", "春日 穿搭");
    // The package's files are written one after another: wait for its body.
    const bodies = () =>
      fs.existsSync(post)
        ? fs
            .readdirSync(post, { recursive: true, encoding: "utf8" })
            .filter((name) => name.endsWith(".md"))
            .map((name) => fs.readFileSync(path.join(post, name), "utf8"))
        : [];
    await expect.poll(bodies, { timeout: 30_000 }).toContain(answer);
    expect(fs.existsSync(path.join(post, "manifest.json"))).toBe(true);
    await expect.poll(() => new URLSearchParams(new URL(page.url()).hash.split("?")[1] ?? "").get("open"), { timeout: 30_000 }).toBe("春日 穿搭");
    await expect.poll(() => page.locator(".cm-content").textContent(), { timeout: 30_000 }).toContain("三套搭配");
    await chat.app.screenshot("chat-made-rich-post");
  });
});

describe("exporting a conversation", () => {
  it("writes Markdown and JSON with the tool steps through the save dialog, and keeps a copy when the dialog is closed", async () => {
    // A desktop session for the save dialog; the dialog itself is the script below.
    const chat = await openChat({ env: { DISPLAY: ":vantor-test" } });
    const { page } = chat;
    chat.model.unstreamed = { text: '{"title":"导出测试"}' };
    chat.model.script({ toolCalls: [{ name: "shell", arguments: { command: "echo exported-step" } }] }, { text: "命令输出了 **exported-step**。" });
    await say(page, "run echo for the export");
    await waitIdle(page);
    await expect.poll(() => page.getByRole("heading", { name: "导出测试" }).count(), { timeout: 30_000 }).toBe(1);

    // The system's save dialog, played by a script that picks a folder outside the workspace.
    const outside = path.join(home!.root, "outside-exports");
    fs.mkdirSync(outside, { recursive: true });
    const zenity = path.join(home!.root, "bin", "zenity");
    const pick = (answer: string) =>
      fs.writeFileSync(zenity, `#!/bin/sh\nfor a in "$@"; do case "$a" in --filename=*) name="\${a##*/}";; esac; done\n${answer}\n`, { mode: 0o755 });
    pick(`printf '%s\\n' "${outside}/$name"`);

    const exported = async (extension: string) => {
      await expect.poll(() => fs.readdirSync(outside).filter((name) => name.endsWith(extension)).length, { timeout: 30_000 }).toBe(1);
      return fs.readFileSync(path.join(outside, fs.readdirSync(outside).find((name) => name.endsWith(extension))!), "utf8");
    };
    await sessionAction(page, "导出为 Markdown", "导出");
    const markdown = await exported(".md");
    expect(markdown).toContain("# 导出测试");
    expect(markdown).toContain("## 你\n\nrun echo for the export");
    expect(markdown).toMatch(/\*\*运行命令\*\* · 已完成\n\n```json\n[^`]*echo exported-step/);
    expect(markdown).toContain("命令输出了 **exported-step**。");

    // The notice says where the copy went and stays, clear of the toolbar used next.
    await expect.poll(() => page.getByText(new RegExp(`对话已导出到 ${outside}/.*\\.md`)).count(), { timeout: 30_000 }).toBe(1);
    await chat.app.screenshot("chat-export-notice");
    await sessionAction(page, "导出为 JSON", "导出");
    const conversation = JSON.parse(await exported(".json")) as {
      title: string;
      messages: { role: string; text: string; steps?: { name: string; status: string; input: { command?: string } }[] }[];
    };
    expect(conversation.title).toBe("导出测试");
    expect(conversation.messages.map((message) => message.role)).toEqual(["user", "assistant"]);
    expect(conversation.messages[1]!.text).toBe("命令输出了 **exported-step**。");
    expect(conversation.messages[1]!.steps?.map((step) => [step.name, step.status, step.input.command])).toEqual([
      ["shell", "done", "echo exported-step"],
    ]);

    // Closing the dialog still leaves the export in the workspace, and the page says where.
    pick("exit 1");
    await sessionAction(page, "导出为 Markdown", "导出");
    await expect.poll(() => page.getByText(/对话已导出到稿件中的 对话导出\//).count(), { timeout: 30_000 }).toBe(1);
    const kept = path.join(chat.workspace, "manuscripts", "对话导出");
    expect(fs.readdirSync(kept).filter((name) => name.endsWith(".md")).length).toBeGreaterThanOrEqual(1);
    await chat.app.screenshot("chat-exported");
    // A JSON copy the manuscripts list never shows is named by its place in the workspace.
    await sessionAction(page, "导出为 JSON", "导出");
    const said = page.getByText(/对话已导出为 JSON，存在工作区文件夹里的 manuscripts\/对话导出\/.*\.json（稿件列表只列出 Markdown）/);
    await expect.poll(() => said.count(), { timeout: 30_000 }).toBe(1);
    const file = /manuscripts\/(对话导出\/.*\.json)/.exec((await said.textContent()) ?? "")![1]!;
    expect(fs.existsSync(path.join(chat.workspace, "manuscripts", file))).toBe(true);
  });
});

describe("a failure notice on the chat screen", () => {
  it("is worded in the language chosen after it, for a failed export", async () => {
    const chat = await openChat();
    const { page } = chat;
    chat.model.script({ text: "好的。" });
    await say(page, "export me");
    await waitIdle(page);
    // A plain file where the exports' folder goes: no copy can be written under it.
    fs.mkdirSync(path.join(chat.workspace, "manuscripts"), { recursive: true });
    fs.writeFileSync(path.join(chat.workspace, "manuscripts", "对话导出"), "in the way");
    await sessionAction(page, "导出为 Markdown", "导出");
    const banner = page.locator(".chat-main > .ui-banner");
    await expect.poll(() => banner.textContent(), { timeout: 30_000 }).toContain("无法导出对话：");
    await page.getByLabel("界面语言").selectOption("en");
    await expect.poll(() => page.getByRole("log", { name: "Conversation" }).count()).toBe(1);
    await expect.poll(() => banner.textContent()).toContain("Could not export the chat: ");
    expect(await banner.textContent()).not.toMatch(/[\u4e00-\u9fff]/);
    await chat.app.screenshot("chat-export-failed-en");
    await page.getByLabel("Language").selectOption("zh-CN");
    await expect.poll(() => banner.textContent()).toContain("无法导出对话：");
  });
});

describe("approvals", () => {

  // Writing outside the workspace needs the user's approval.
  async function askForShell(chat: Chat): Promise<string> {
    const target = path.join(home!.root, "outside", "made.txt");
    fs.mkdirSync(path.dirname(target), { recursive: true });
    chat.model.unstreamed = { text: '{"title":"自动标题"}' };
    chat.model.script({ toolCalls: [{ id: "call-sh", name: "shell", arguments: { command: `touch ${target}` } }] });
    await say(chat.page, "make the file");
    await expect.poll(() => chat.page.getByRole("group", { name: /命令需要批准/ }).count(), { timeout: 30_000 }).toBe(1);
    return target;
  }

  it("holds the turn on the shell prompt; Deny tells the model, whose answer follows in the same turn and stays after a reload", async () => {
    const chat = await openChat();
    const { page } = chat;
    const target = await askForShell(chat);
    const prompt = page.getByRole("group", { name: /命令需要批准/ });
    // The bar says what will run and where.
    await expect.poll(() => prompt.textContent()).toContain("将写入工作区外路径");
    expect(await prompt.locator(".approval-detail").textContent()).toContain(`touch ${target}`);
    await expect.poll(() => badge(page).textContent()).toBe("等待批准");
    // The turn waits for the answer: still working, the model not asked again.
    expect(await transcript(page).locator(".turn[data-status=running]").count()).toBe(1);
    expect(chat.model.chatRequests().filter((request) => (request.body as { stream?: boolean }).stream).length).toBe(1);
    // What will run takes the bar's whole width, the answers under it.
    const layout = await prompt.evaluate((bar) => {
      const what = bar.querySelector(".approval-bar__what")!.getBoundingClientRect();
      const actions = bar.querySelector(".approval-actions")!.getBoundingClientRect();
      return { share: what.width / bar.clientWidth, below: actions.top >= what.bottom };
    });
    expect(layout.share).toBeGreaterThan(0.9);
    expect(layout.below).toBe(true);
    expect(chat.app.describeAxe(await chat.app.axe())).toEqual([]);
    await chat.app.screenshot("chat-shell-approval");
    await page.emulateMedia({ colorScheme: "dark" });
    expect(chat.app.describeAxe(await chat.app.axe())).toEqual([]);
    await chat.app.screenshot("chat-shell-approval-dark");
    await page.emulateMedia({ colorScheme: "light" });

    chat.model.script({ text: "好的，这个命令被拒绝了，文件没有创建。" });
    await prompt.getByRole("button", { name: "拒绝" }).click();
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("文件没有创建");
    await waitIdle(page);
    await expect.poll(() => badge(page).textContent()).toBe("已拒绝");
    expect(toolResults(chat).join("\n")).toContain("APPROVAL_DENIED");
    expect(fs.existsSync(target)).toBe(false);
    await chat.app.screenshot("chat-shell-denied");

    await reopen(chat);
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("文件没有创建");
    await expect.poll(() => badge(page).textContent()).toBe("已拒绝");
    expect(chat.app.problems(kReloadCuts)).toEqual([]);
  });

  it("runs the approved command in the same turn: the card goes waiting → running → done and the model's answer uses its result", async () => {
    const chat = await openChat();
    const { page } = chat;
    const target = await askForShell(chat);
    await recordStates(page, {
      waiting: ".tool-card .badge|等待批准",
      running: ".tool-card .badge|运行中",
      done: ".tool-card .badge|已完成",
      approved: ".tool-card|已批准",
    });
    chat.model.script({ text: "文件已经创建好了。" });
    // Answered from the keyboard, the focus still in the message box.
    const bar = page.getByRole("group", { name: /命令需要批准/ });
    expect(await bar.getByRole("button", { name: "批准" }).getAttribute("aria-keyshortcuts")).toBe("Alt+Y");
    await messageBox(page).focus();
    await page.keyboard.press("Alt+y");
    // The approved command runs in a fresh sandbox, which a loaded machine may take a while to start.
    await expect.poll(() => transcript(page).textContent(), { timeout: 120_000 }).toContain("文件已经创建好了");
    await waitIdle(page);
    expect(await states(page)).toEqual(["waiting", "running", "done"]);
    expect(fs.existsSync(target)).toBe(true);
    const results = toolResults(chat);
    expect(results).toHaveLength(1);
    expect(JSON.parse(results[0]!)).toMatchObject({ status: "completed", exitCode: 0 });
    await chat.app.screenshot("chat-shell-approved");

    await reopen(chat);
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("文件已经创建好了");
    await expect.poll(() => badge(page).textContent()).toBe("已完成");
    expect(chat.app.problems(kReloadCuts)).toEqual([]);
  });

  it.each([
    ["stopped", false],
    ["killed", true],
  ])("says a prompt lapsed when the back end was %s while it waited, and runs nothing", async (_how, kill) => {
    const chat = await openChat();
    const { page } = chat;
    const target = await askForShell(chat);
    await chat.app.restartBackend({ kill });
    await reopen(chat);
    await expect.poll(() => badge(page).textContent(), { timeout: 30_000 }).toBe("未运行");
    await expect.poll(() => transcript(page).textContent()).toContain("所以没有运行");
    expect(await page.getByRole("group", { name: /命令需要批准/ }).count()).toBe(0);
    expect(fs.existsSync(target)).toBe(false);
    await chat.app.screenshot(`chat-shell-lapsed-${kill ? "killed" : "stopped"}`);
  });
});

describe("MCP approvals", () => {
  // The published reference server, installed by scripts/setup; only its echo tool is
  // offered, and every call of it needs the user's approval.
  const reference = path.resolve(import.meta.dirname, "..", "..", ".cache", "mcp-servers", "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");

  async function askForEcho(chat: Chat): Promise<void> {
    expect(fs.existsSync(reference), "the MCP reference server is not installed; run scripts/setup").toBe(true);
    await chat.app.backend.invoke("mcp:add", {
      name: "everything",
      command: process.execPath,
      args: [reference, "stdio"],
      startupTimeoutMs: 30000,
      approvalMode: "always",
      enabledTools: ["echo"],
    });
    chat.model.unstreamed = { text: '{"title":"自动标题"}' };
    chat.model.script({ toolCalls: [{ id: "call-echo", name: "mcp__everything__echo", arguments: { message: "hello-from-e2e" } }] });
    await say(chat.page, "echo my words");
    await expect.poll(() => chat.page.getByRole("group", { name: /MCP 工具请求批准/ }).count(), { timeout: 60_000 }).toBe(1);
  }


  it("keeps the prompt answerable across a reload; Approve runs the tool once and the answer that uses its result follows in the same turn", async () => {
    const chat = await openChat();
    const { page } = chat;
    await askForEcho(chat);
    await expect.poll(() => badge(page).textContent()).toBe("等待批准");
    expect(chat.app.describeAxe(await chat.app.axe())).toEqual([]);
    await chat.app.screenshot("chat-mcp-approval");

    // The turn still waits after the page reloads, and the prompt there still answers it.
    await reopen(chat);
    const prompt = page.getByRole("group", { name: /MCP 工具请求批准/ });
    await expect.poll(() => prompt.count(), { timeout: 30_000 }).toBe(1);
    await expect.poll(() => badge(page).textContent()).toBe("等待批准");
    await recordStates(page, { approved: ".tool-card|已批准", done: ".tool-card .badge|已完成" });
    chat.model.script({ text: "回声工具答道：hello-from-e2e。" });
    await prompt.getByRole("button", { name: "批准" }).click();
    await expect.poll(() => transcript(page).textContent(), { timeout: 60_000 }).toContain("回声工具答道");
    await waitIdle(page);
    await expect.poll(() => badge(page).textContent()).toBe("已完成");
    expect(await states(page)).toEqual(["done"]);
    const results = toolResults(chat);
    expect(results).toHaveLength(1);
    expect(results[0]).toContain("Echo: hello-from-e2e");
    await chat.app.screenshot("chat-mcp-approved");

    await reopen(chat);
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("回声工具答道");
    await expect.poll(() => badge(page).textContent()).toBe("已完成");
    expect(await transcript(page).locator(".tool-card").count()).toBe(1);
    expect(chat.app.problems(kReloadCuts)).toEqual([]);
  });

  it("tells the model when the user denies, and the model's answer says so, also after a reload", async () => {
    const chat = await openChat();
    const { page } = chat;
    await askForEcho(chat);
    chat.model.script({ text: "你拒绝了这次调用，所以我没有运行回声工具。" });
    await page.getByRole("group", { name: /MCP 工具请求批准/ }).getByRole("button", { name: "拒绝" }).click();
    await expect.poll(() => transcript(page).textContent(), { timeout: 60_000 }).toContain("你拒绝了这次调用");
    await waitIdle(page);
    await expect.poll(() => badge(page).textContent()).toBe("已拒绝");
    const results = toolResults(chat);
    expect(results).toHaveLength(1);
    expect(results[0]).toContain("APPROVAL_DENIED");
    expect(results[0]).not.toContain("Echo:");
    await chat.app.screenshot("chat-mcp-denied");

    await reopen(chat);
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("你拒绝了这次调用");
    await expect.poll(() => badge(page).textContent()).toBe("已拒绝");
    expect(chat.app.problems(kReloadCuts)).toEqual([]);
  });
});

describe("sessions", () => {
  it("renames, forks, archives and deletes, each showing in the list, and filters by title", async () => {
    const chat = await openChat({ seed: ["Alpha notes", "Beta draft", "Gamma plan"] });
    const { page } = chat;
    await expect.poll(() => sessionTitles(page).then((titles) => titles.sort())).toEqual(["Alpha notes", "Beta draft", "Gamma plan"]);

    await page.getByRole("searchbox", { name: "搜索标题和内容" }).fill("beta");
    await expect.poll(() => sessionTitles(page)).toEqual(["Beta draft"]);
    // The filter stays while the user looks at another screen.
    const nav = page.getByRole("navigation", { name: "主导航" });
    await nav.getByRole("link", { name: "工作台", exact: true }).click();
    await page.locator("main .chat-sidebar").waitFor({ state: "detached" });
    await nav.getByRole("link", { name: "对话", exact: true }).click();
    expect(await page.getByRole("searchbox", { name: "搜索标题和内容" }).inputValue()).toBe("beta");
    await expect.poll(() => sessionTitles(page)).toEqual(["Beta draft"]);
    await page.getByRole("searchbox", { name: "搜索标题和内容" }).fill("");

    await sessionList(page).getByRole("button", { name: /Alpha notes/ }).click();
    await sessionAction(page, "重命名");
    await page.getByRole("textbox", { name: "新标题" }).fill("Alpha renamed");
    await page.getByRole("button", { name: "保存" }).click();
    await expect.poll(() => sessionTitles(page)).toContain("Alpha renamed");

    await sessionAction(page, "复制为新对话");
    await expect.poll(() => sessionTitles(page).then((titles) => titles.length)).toBe(4);

    await sessionList(page).getByRole("button", { name: /Beta draft/ }).click();
    await sessionAction(page, "归档");
    await expect.poll(() => sessionTitles(page)).not.toContain("Beta draft");
    await page.getByRole("button", { name: "已归档", exact: true }).click();
    await expect
      .poll(() => page.getByRole("list", { name: "已归档的对话" }).locator(".session-title").allTextContents())
      .toEqual(["Beta draft"]);
    await page.getByRole("button", { name: /^对话（/ }).click();

    await sessionList(page).getByRole("button", { name: /Gamma plan/ }).click();
    await sessionAction(page, "删除");
    await page.getByRole("dialog", { name: "删除对话" }).getByRole("button", { name: "确认删除" }).click();
    await expect.poll(() => sessionTitles(page)).not.toContain("Gamma plan");

    // What the list shows is what the back end holds.
    const stored = (await chat.app.backend.invoke("sessions:list", {})) as { chatSession: { title: string } }[];
    expect(stored.map((item) => item.chatSession.title).sort()).toEqual((await sessionTitles(page)).sort());
    await chat.app.screenshot("chat-sessions");
    expect(chat.app.problems()).toEqual([]);
  });

  it("reopens an archived chat after a message was sent to its id, and opens, restores and deletes from the archived list", async () => {
    const chat = await openChat();
    const { page, app } = chat;
    const backend = app.backend;
    const seed = (title: string, user: string, answer: string) =>
      seedConversation(backend, chat.model, { title, turns: 1, user: () => user, answer: () => answer });
    const travel = await seed("旅行计划", "去哪里玩", "去西湖看看");
    const books = await seed("读书笔记", "活着讲了什么", "讲福贵的一生");
    const clips = await seed("剪辑清单", "要剪哪些", "三段素材");
    await app.reload();
    await expect.poll(() => sessionTitles(page).then((titles) => titles.sort()), { timeout: 30_000 }).toEqual(["剪辑清单", "旅行计划", "读书笔记"].sort());
    const archivedList = () => page.getByRole("list", { name: "已归档的对话" });
    const archivedTitles = () => archivedList().locator(".session-title").allTextContents();
    const showArchived = () => page.getByRole("button", { name: "已归档", exact: true }).click();
    const showChats = () => page.getByRole("button", { name: /^对话（/ }).click();
    const archive = async (title: string) => {
      await sessionList(page).getByRole("button", { name: new RegExp(title) }).click();
      await sessionAction(page, "归档");
      await expect.poll(() => sessionTitles(page)).not.toContain(title);
    };

    // Archived, then a message reaches its id from elsewhere (another area that had it
    // open): the chat is back among the others with its old exchange and the new one.
    await archive("读书笔记");
    await showArchived();
    await expect.poll(archivedTitles).toEqual(["读书笔记"]);
    chat.model.script({ text: "接着讲他的晚年" });
    const answered = backend.waitForEvent(
      "runtime:event",
      (payload) => (payload as { sessionId?: string; eventType?: string }).sessionId === books && (payload as { eventType?: string }).eventType === "runtime:done",
      60_000,
    );
    await backend.send("chat:send-message", { sessionId: books, message: "然后呢" });
    await answered;
    await showChats();
    await showArchived();
    await expect.poll(archivedTitles).toEqual([]);
    await showChats();
    await sessionList(page).getByRole("button", { name: /读书笔记/ }).click();
    for (const text of ["活着讲了什么", "讲福贵的一生", "然后呢", "接着讲他的晚年"]) {
      await expect.poll(() => transcript(page).textContent()).toContain(text);
    }

    // A row of the archived list opens its chat, back among the others.
    await archive("旅行计划");
    await archive("剪辑清单");
    await showArchived();
    await expect.poll(() => archivedTitles().then((titles) => titles.sort())).toEqual(["剪辑清单", "旅行计划"].sort());
    await app.screenshot("chat-archived-list");
    await archivedList().getByRole("button", { name: /旅行计划/ }).first().click();
    await expect.poll(() => sessionList(page).locator("button[aria-current=true]").getAttribute("data-session-id")).toBe(travel);
    await expect.poll(() => transcript(page).textContent()).toContain("去西湖看看");
    expect(await sessionTitles(page)).toContain("旅行计划");

    // Restored without opening it, then archived again and deleted for good.
    await showArchived();
    await expect.poll(archivedTitles).toEqual(["剪辑清单"]);
    await archivedList().getByRole("button", { name: "恢复" }).click();
    await expect.poll(archivedTitles).toEqual([]);
    await showChats();
    await expect.poll(() => sessionTitles(page)).toContain("剪辑清单");
    await archive("剪辑清单");
    await showArchived();
    await expect.poll(archivedTitles).toEqual(["剪辑清单"]);
    await archivedList().getByRole("button", { name: "删除" }).click();
    await page.getByRole("dialog", { name: "删除对话" }).getByRole("button", { name: "确认删除" }).click();
    await expect.poll(archivedTitles).toEqual([]);
    expect(await backend.invoke("chat:list-archived-sessions", {})).toEqual([]);
    const stored = (await backend.invoke("sessions:list", {})) as { id: string }[];
    expect(stored.map((item) => item.id).sort()).toEqual([books, travel].sort());
    expect(stored.map((item) => item.id)).not.toContain(clips);
    expect(app.problems()).toEqual([]);
  });

  it("brings the list and the transcript back after the back end restarts, with no spinner", async () => {
    const chat = await openChat();
    const { page } = chat;
    chat.model.script({ toolCalls: [{ name: "shell", arguments: { command: "echo kept-output" } }] }, { text: "Remembered **answer**." });
    await say(page, "remember this");
    await waitIdle(page);
    const sessionId = (await sessionList(page).locator("button[aria-current=true]").getAttribute("data-session-id"))!;

    await chat.app.restartBackend({ kill: true });
    await chat.app.reload();
    await expect.poll(() => sessionList(page).locator("button[data-session-id]").evaluateAll((rows) => rows.map((row) => row.getAttribute("data-session-id"))), {
      timeout: 30_000,
    }).toEqual([sessionId]);
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("Remembered answer.");
    expect(await transcript(page).textContent()).toContain("remember this");
    await expect.poll(() => transcript(page).locator(".tool-card .badge").textContent()).toBe("已完成");
    expect(await page.locator(".spinner").count()).toBe(0);
    expect(await page.getByRole("button", { name: "停止" }).count()).toBe(0);
    await chat.app.screenshot("chat-after-restart");
  });
});

describe("keyboard", () => {
  it("walks the session list with the arrow keys, opens a session with Enter and sends from the keyboard", async () => {
    const chat = await openChat({ seed: ["One", "Two", "Three"] });
    const { page } = chat;
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-session-id") ?? document.activeElement?.tagName);
    await page.getByRole("searchbox", { name: "搜索标题和内容" }).focus();
    // From the filter, Tab reaches the list's first row through the two list tabs.
    for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
    const first = await focused();
    expect(first).toMatch(/^session-/);
    await page.keyboard.press("ArrowDown");
    const second = await focused();
    expect(second).toMatch(/^session-/);
    expect(second).not.toBe(first);
    await page.keyboard.press("Enter");
    await expect.poll(() => sessionList(page).locator("button[aria-current=true]").getAttribute("data-session-id")).toBe(second);

    chat.model.script({ text: "Typed and sent." });
    let reached = false;
    for (let i = 0; i < 20 && !reached; i++) {
      await page.keyboard.press("Tab");
      reached = await messageBox(page).evaluate((box) => box === document.activeElement);
    }
    expect(reached).toBe(true);
    await page.keyboard.type("hello by keyboard");
    await page.keyboard.press("Enter");
    await waitIdle(page);
    await expect.poll(() => transcript(page).textContent()).toContain("Typed and sent.");
  });
});

describe("hostile model output", () => {
  const hostile = [
    "Look: <script>window.__pwned = 1</script>",
    '<img src="https://remote.example/a.png" onerror="window.__pwned = 2">',
    "[click me](javascript:window.__pwned=3)",
    "![cat](https://remote.example/cat.png)",
    '<a href="https://remote.example" onclick="window.__pwned = 4">html link</a>',
    '<iframe src="https://remote.example/frame"></iframe>',
    "<svg onload=\"window.__pwned = 5\"></svg>",
    "[safe link](LOOPBACK)",
  ].join("\n\n");

  async function assertInert(chat: Chat, landing: string): Promise<void> {
    const { page } = chat;
    const log = transcript(page);
    await expect.poll(() => log.textContent(), { timeout: 30_000 }).toContain("safe link");
    expect(await page.evaluate(() => (window as unknown as { __pwned?: unknown }).__pwned)).toBeUndefined();
    expect(await log.locator("script, img, iframe, svg:not(.answer-actions svg), [onerror], [onclick], [onload]").count()).toBe(0);
    // The remote image is a placeholder naming its address; the script is plain text.
    await expect.poll(() => log.getByRole("img", { name: /cat/ }).textContent()).toContain("https://remote.example/cat.png");
    expect(await log.textContent()).toContain("<script>window.__pwned = 1</script>");
    expect(await log.locator('a[href^="javascript"]').count()).toBe(0);
    // Addresses in the text become links for the system opener, and only http(s) ones.
    const hrefs = await log.locator("a").evaluateAll((links) => links.map((a) => a.getAttribute("href") ?? ""));
    expect(hrefs).toContain(landing);
    for (const href of hrefs) expect(href).toMatch(/^https?:\/\//);
    // Nothing was fetched from anywhere but the bridge.
    expect(chat.app.blockedRequests).toEqual([]);
  }

  it("renders HTML, scripts, handlers, javascript: links and remote images inert, live and after a reload", async () => {
    const chat = await openChat();
    const { page } = chat;
    const landing = `${chat.model.url}/landing`;
    chat.model.script({ text: hostile.replace("LOOPBACK", landing) });
    await say(page, "show me something");
    await waitIdle(page);
    await assertInert(chat, landing);

    // A link opens through the system opener, never in the window.
    const before = page.url();
    await transcript(page).getByRole("link", { name: "safe link" }).click();
    await expect.poll(() => fs.existsSync(chat.openedFile) && fs.readFileSync(chat.openedFile, "utf8"), { timeout: 15_000 }).toBe(
      `${landing}\n`,
    );
    expect(page.url()).toBe(before);
    expect(chat.model.requests.filter((request) => request.path.endsWith("/landing"))).toEqual([]);
    await chat.app.screenshot("chat-hostile-output");

    await chat.app.reload();
    await sessionList(page).locator("button").first().click();
    await assertInert(chat, landing);
    expect(chat.app.problems(kReloadCuts)).toEqual([]);
  });
});
