// Find in a conversation and a pinned chat in the real desktop window (vantor-desktop
// --automation under a virtual display, driven through WebKitWebDriver): Ctrl+F finds a
// word only in the third of 200 messages and marks it with the engine's highlights, and
// a pinned chat is still on top after the app is closed and started again.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { configureStubSource, createTempHome, startBackend, startModelStub, windowSuite, type HeadlessBackend } from "./harness";
import { seedConversation } from "./harness/chat-seed";
import { css, openWindow, xpath, xpathLiteral, type WebDriverSession } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window find and pin test");

const kControl = "\uE009";
const kRelease = "\uE000";
const kEnter = "\uE007";
const kEscape = "\uE00C";
const kLong = "长对话";
const kOther = "另一段对话";

const rowTitles = (session: WebDriverSession) =>
  session.execute<string[]>(
    `return [...document.querySelectorAll('[aria-label="对话"] .session-title')].map((title) => title.textContent.trim());`,
  );

describe.skipIf(missing !== undefined)("find and pins in the real window", () => {
  it("finds a word only in the third of 200 messages with Ctrl+F and one only in another chat from the list's search, and a pinned chat stays on top after a restart", async () => {
    const model = await startModelStub();
    const home = createTempHome();
    held.home = home;
    const workspace = path.join(home.home, "Documents", "window-find");
    fs.mkdirSync(workspace, { recursive: true });
    try {
      const setup = await startBackend({ home });
      await setup.invoke("db:save-settings", { workspace_dir: workspace });
      await configureStubSource(setup, model.url);
      await seedConversation(setup, model, {
        title: kLong,
        turns: 100,
        user: (turn) => (turn === 1 ? "第 1 个问题：quokka 住在哪里？" : `第 ${turn} 个问题`),
        answer: (turn) => `答 ${turn}：好的。`,
      });
      await seedConversation(setup, model, { title: kOther, turns: 1, user: () => "你好", answer: () => "只有这里有 narwhal。" });
      await setup.stop();
    } finally {
      await model.close();
    }

    let win = await openWindow({ home, waitFor: null });
    held.win = win;
    let session = win.session;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-chat-find-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win.log()}`);
    };
    const pinOf = (title: string, name: string) =>
      xpath(`//ul[@aria-label="对话"]/li[.//span[@class="session-title" and normalize-space(.)=${xpathLiteral(title)}]]//button[@aria-label=${xpathLiteral(name)}]`);
    const row = (title: string) => xpath(`//ul[@aria-label="对话"]//button[.//span[normalize-space(.)=${xpathLiteral(title)}]]`);

    let engine: { highlights: boolean; all: number; current: string | null; inView: boolean } | undefined;
    let lastSeen: unknown;
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="对话"]'), 60_000));
      await session.click(await session.find(row(kLong), 30_000));
      await session.findByText("答 99：好的。", 30_000);
      await session.click(await session.find(css("textarea"), 30_000));
      await session.typeKeys(`${kControl}f${kRelease}`);
      await session.waitFor(
        async () => (await session.execute<boolean>(`return document.activeElement?.getAttribute("aria-label") === "在对话中查找";`)) || undefined,
        15_000,
        "the find box to have the focus",
      );
      await session.typeKeys("quokka");
      const count = await session.find(xpath('//*[@role="search"]//*[@role="status"]'), 15_000);
      await session.waitFor(async () => (await session.text(count)) === "1 / 1", 30_000, "the count 1 / 1");
      engine = await session.waitFor(async () => {
        const seen = await session.execute<{ highlights: boolean; all: number; current: string | null; inView: boolean }>(`
          const registry = globalThis.CSS && CSS.highlights;
          const current = registry ? [...(registry.get("chat-find-current") || [])][0] : undefined;
          const view = document.querySelector(".transcript").getBoundingClientRect();
          const box = current ? current.getBoundingClientRect() : null;
          return { highlights: !!registry, all: registry ? (registry.get("chat-find")?.size ?? 0) : 0,
                   current: current ? current.toString() : null, inView: !!box && box.top >= view.top && box.bottom <= view.bottom };`);
        lastSeen = seen;
        // The keys arrive one by one: "quokk" already has the one match.
        return seen.inView && seen.current === "quokka" ? seen : undefined;
      }, 30_000, "the third message marked in view").catch((error: unknown) => {
        throw new Error(`${String(error)}; last seen ${JSON.stringify(lastSeen)}`);
      });
      await session.screenshot("window-chat-find");
      await session.typeKeys(kEscape);
      await session.waitFor(async () => (await session.findAll(css('[role="search"]'))).length === 0, 15_000, "the find bar to close");

      // A word only in the other chat, found from the list's search by the chats' text, opens
      // that chat at its message.
      const search = await session.find(xpath('//input[@type="search" and @placeholder="搜索标题和内容"]'), 15_000);
      await session.click(search);
      await session.typeKeys("narwhal");
      await session.click(
        await session.find(xpath(`//ul[@aria-label="对话内容中的结果"]//button[contains(., ${xpathLiteral(kOther)})]`), 30_000),
      );
      await session.findByText("只有这里有 narwhal。", 30_000);
      await session.screenshot("window-chat-search-across");
      await session.click(search);
      await session.typeKeys(`${kControl}a${kRelease}\uE003`);
      await session.waitFor(async () => (await rowTitles(session)).length === 2 || undefined, 30_000, "the whole list again");
    } catch (error) {
      await failWith("find", error);
    }
    console.log(`the window's engine has CSS custom highlights: ${engine!.highlights}`);
    expect(engine).toEqual({ highlights: true, all: 1, current: "quokka", inView: true });

    try {
      await session.waitFor(async () => JSON.stringify(await rowTitles(session)) === JSON.stringify([kOther, kLong]) || undefined, 30_000, "the list");
      await session.click(await session.find(pinOf(kLong, "置顶"), 30_000));
      await session.waitFor(async () => JSON.stringify(await rowTitles(session)) === JSON.stringify([kLong, kOther]) || undefined, 30_000, "the pinned chat on top");
      const pin = await session.find(pinOf(kLong, "取消置顶"), 30_000);
      await session.waitFor(async () => (await session.attribute(pin, "data-saving")) === null, 30_000, "the pin to be saved");
    } catch (error) {
      await failWith("pin", error);
    }
    await win.close();
    held.win = undefined;

    // The app starts again on the same home.
    win = await openWindow({ home, waitFor: null });
    held.win = win;
    session = win.session;
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="对话"]'), 60_000));
      await session.waitFor(async () => JSON.stringify(await rowTitles(session)) === JSON.stringify([kLong, kOther]) || undefined, 30_000, "the pinned chat on top after the restart");
      await session.screenshot("window-chat-pinned");
    } catch (error) {
      await failWith("restart", error);
    }
    await win.close();
    held.win = undefined;
    // The pin is in the settings, which any window of this home reads. The closed
    // window's program may hold the data folder a moment longer.
    let check: HeadlessBackend | undefined;
    const deadline = Date.now() + 60_000;
    while (!check) {
      try {
        check = await startBackend({ home });
      } catch (error) {
        if (!String(error).includes("already running") || Date.now() > deadline) throw error;
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
    }
    try {
      const settings = (await check.invoke("db:get-settings")) as Record<string, unknown>;
      const listed = (await check.invoke("sessions:list", {})) as { id: string; chatSession: { title: string } }[];
      const longId = listed.find((item) => item.chatSession.title === kLong)!.id;
      expect(JSON.parse(String(settings.chat_pinned_sessions_json))).toEqual([longId]);
    } finally {
      await check.stop();
    }
  });

  it("attaches a file dropped on the composer and stops the running answer with Esc", async () => {
    const model = await startModelStub();
    const home = createTempHome();
    held.home = home;
    const workspace = path.join(home.home, "Documents", "window-drop");
    fs.mkdirSync(workspace, { recursive: true });
    try {
      const setup = await startBackend({ home });
      await setup.invoke("db:save-settings", { workspace_dir: workspace });
      await configureStubSource(setup, model.url);
      await setup.stop();
      model.unstreamed = { text: '{"title":"拖入"}' };
      model.script({ text: ["一段很长的", "回答"], hang: true });

      const win = await openWindow({ home, waitFor: null });
      held.win = win;
      const { session } = win;
      try {
        await session.click(await session.find(xpath('//nav//a[normalize-space(.)="对话"]'), 60_000));
        const box = await session.find(css("textarea"), 30_000);
        // The window's engine makes the drop of a file from the desktop; the page gets it as this.
        await session.execute(`
          const data = new DataTransfer();
          data.items.add(new File(["# 拖入的笔记\\n"], "拖入.md", { type: "text/markdown" }));
          const box = document.querySelector("textarea");
          for (const type of ["dragenter", "dragover", "drop"]) box.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
          return true;`);
        const chips = await session.find(xpath('//ul[@aria-label="附件"]'), 30_000);
        await session.waitFor(async () => (await session.text(chips)).includes("拖入"), 30_000, "the dropped file's chip");
        await session.click(box);
        await session.typeKeys(`看看这个${kEnter}`);
        await session.findByText("一段很长的回答", 60_000);
        await session.typeKeys(kEscape);
        await session.findByText("已停止生成。", 30_000);
        await session.findByRole("button", "发送", 30_000);
        await session.screenshot("window-chat-stopped");
      } catch (error) {
        await session.screenshot("window-chat-drop-failed").catch(() => "");
        throw new Error(`${String(error)}\n${win.log()}`);
      }
      const streamed = model.chatRequests().filter((request) => (request.body as { stream?: boolean }).stream);
      expect(JSON.stringify(streamed[0]?.body)).toContain("拖入.md");
      await session.waitFor(async () => streamed[0]?.aborted || undefined, 15_000, "the model's stream to be cut");
    } finally {
      await model.close();
    }
  });
});
