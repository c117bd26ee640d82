// The chat's own controls in the real desktop window (vantor-desktop --automation under a
// virtual display, driven through WebKitWebDriver): the composer's model chip switches the
// model the next request goes to, an answer saved as a manuscript opens in 稿件, and an
// archived chat is reached again.
import fs from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { configureStubSource, createTempHome, startBackend, startModelStub, type ModelStub, type TempHome } from "./harness";
import { blockSessionFile, seedConversation } from "./harness/chat-seed";
import { manuscriptsFolder } from "./harness/manuscripts-files";
import { css, openWindow, windowPrerequisites, xpath, type WindowRun } from "./harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the real-window chat test is skipped: ${missing}`);

let win: WindowRun | undefined;
let model: ModelStub | undefined;
let home: TempHome | undefined;
afterEach(async () => {
  await win?.close();
  await model?.close();
  home?.remove();
  win = undefined;
  model = undefined;
  home = undefined;
});

const kEnter = "\uE007";

describe.skipIf(missing !== undefined)("the chat's controls in the real window", () => {
  it("switches the model from the chip for the next request, and saves the answer as a manuscript that opens", async () => {
    model = await startModelStub();
    model.unstreamed = { text: '{"title":"窗口稿件"}' };
    model.script({ text: "# 窗口稿件\n\n窗口里的回答。" });
    home = createTempHome();
    const workspace = path.join(home.home, "Documents", "window-chat");
    fs.mkdirSync(workspace, { recursive: true });
    // Two sources, set up by a headless run on the same home; the second is the default.
    const setup = await startBackend({ home });
    await setup.invoke("db:save-settings", { workspace_dir: workspace });
    for (const [name, preferredModel] of [
      ["Other", "other-model"],
      ["Stub", "stub-model"],
    ] as const) {
      await setup.invoke("llm-readiness:configure-custom-source", {
        baseURL: model.url,
        // A source is known by its address and key: the key tells these two apart.
        apiKey: `sk-${name.toLowerCase()}`,
        presetId: "custom",
        protocol: "openai",
        preferredModel,
        name,
      });
    }
    await setup.stop();

    win = await openWindow({ home, waitFor: null });
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-chat-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win!.log()}`);
    };

    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="对话"]'), 60_000));
      await session.click(await session.findByRole("button", "模型: stub-model", 30_000));
      await session.click(await session.findByRole("option", "other-model", 30_000));
      await session.findByRole("button", "模型: other-model", 30_000);
    } catch (error) {
      await failWith("chip", error);
    }

    try {
      const box = await session.find(css("textarea"), 30_000);
      await session.click(box);
      await session.typeKeys(`写一段窗口稿件${kEnter}`);
      await session.findByText("窗口里的回答。", 60_000);
    } catch (error) {
      await failWith("turn", error);
    }
    const streamed = model.chatRequests().map((request) => request.body as { model?: string; stream?: boolean }).filter((body) => body.stream);
    expect(streamed.map((body) => body.model)).toEqual(["other-model"]);
    await session.screenshot("window-chat-answer");

    const file = path.join(manuscriptsFolder(workspace), "窗口稿件.md");
    try {
      await session.click(await session.findByRole("button", "存为稿件", 30_000));
      await session.waitFor(async () => (await session.url()).includes("#/manuscripts"), 30_000, "the manuscripts screen");
      const content = await session.find(css(".md-editor .cm-content"), 30_000);
      await session.waitFor(async () => (await session.text(content)).includes("窗口里的回答。"), 30_000, "the answer in the editor");
    } catch (error) {
      await failWith("save", error);
    }
    expect(fs.readFileSync(file, "utf8")).toBe("# 窗口稿件\n\n窗口里的回答。");
    const shot = await session.screenshot("window-chat-saved");
    console.log(`the saved answer in the real window: ${shot}`);
  });

  it("keeps an answer the disk did not take on screen and says so, without handing the question back", async () => {
    model = await startModelStub();
    model.unstreamed = { text: '{"title":"存不下"}' };
    model.script({ text: "窗口里没存下的回答。", firstDelayMs: 1500 });
    home = createTempHome();
    const setup = await startBackend({ home });
    await configureStubSource(setup, model.url);
    await setup.stop();

    win = await openWindow({ home, waitFor: null });
    const { session } = win;
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="对话"]'), 60_000));
      const box = await session.find(css("textarea"), 30_000);
      await session.click(box);
      await session.typeKeys(`窗口里写一段${kEnter}`);
      // The question is on disk before the model is asked; a folder where its session
      // file is makes the answer's save fail, as a full disk would.
      await model.waitForChatRequests(1);
      expect(blockSessionFile(home.root, "窗口里写一段")).toBeDefined();
      await session.find(xpath('//*[contains(text(), "这条回答已显示，但没能保存到磁盘")]'), 60_000);
      await session.findByText("窗口里没存下的回答。", 30_000);
      await session.findByRole("button", "复制回答", 30_000);
      await session.findByRole("button", "发送", 30_000);
      expect(await session.property(await session.find(css("textarea")), "value")).toBe("");
      expect(await session.findAll(xpath('//button[normalize-space(.)="重新编辑这条消息"]'))).toEqual([]);
    } catch (error) {
      await session.screenshot("window-chat-failed-not-saved").catch(() => "");
      throw new Error(`not saved: ${String(error)}\n${win.log()}`);
    }
    await session.screenshot("window-chat-answer-not-saved");
  });

  it("shows an archived chat that a message was sent to with its whole history, and opens one from the archived list", async () => {
    model = await startModelStub();
    home = createTempHome();
    // A chat archived, then written to by its id, as another area that had it open does.
    const setup = await startBackend({ home });
    await configureStubSource(setup, model.url);
    const id = await seedConversation(setup, model, { title: "窗口旧对话", turns: 1, user: () => "窗口里的旧问题", answer: () => "窗口里的旧回答" });
    await setup.invoke("chat:archive-session", id);
    model.script({ text: "窗口里的新回答" });
    const answered = setup.waitForEvent(
      "runtime:event",
      (payload) => (payload as { sessionId?: string; eventType?: string }).sessionId === id && (payload as { eventType?: string }).eventType === "runtime:done",
      60_000,
    );
    await setup.send("chat:send-message", { sessionId: id, message: "窗口里的新问题" });
    await answered;
    await setup.stop();

    win = await openWindow({ home, waitFor: null });
    const { session } = win;
    const row = (list: string) => xpath(`//*[@aria-label="${list}"]//button[@data-session-id="${id}"]`);
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="对话"]'), 60_000));
      await session.click(await session.find(row("对话"), 30_000));
      for (const text of ["窗口里的旧问题", "窗口里的旧回答", "窗口里的新问题", "窗口里的新回答"]) await session.findByText(text, 30_000);
    } catch (error) {
      await session.screenshot("window-chat-failed-sent-to-archived").catch(() => "");
      throw new Error(`sent to archived: ${String(error)}\n${win.log()}`);
    }
    try {
      await session.click(await session.findByRole("button", "对话操作", 30_000));
      await session.click(await session.findByRole("menuitem", "归档", 30_000));
      await session.click(await session.findByRole("button", "已归档", 30_000));
      await session.click(await session.find(row("已归档的对话"), 30_000));
      await session.find(xpath(`//*[@aria-label="对话"]//button[@data-session-id="${id}" and @aria-current="true"]`), 30_000);
      await session.findByText("窗口里的新回答", 30_000);
    } catch (error) {
      await session.screenshot("window-chat-failed-archived-open").catch(() => "");
      throw new Error(`archived open: ${String(error)}\n${win.log()}`);
    }
    await session.screenshot("window-chat-archived-reopened");
  });
});
