// Finding things in chats, pinning chats, dropping a file on the composer and stopping
// an answer from the keyboard, as a user does them: the built page in Chromium, the real
// back end, conversations made through the chat path with a loopback model.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, configureStubSource, createTempHome, kReloadCuts, openApp, startModelStub, type HeadlessBackend, type ModelStub } from "./harness";
import { createSessions, seedConversation } from "./harness/chat-seed";

const opened = closedAfterEach(kReloadCuts);

const kLong = "长对话";
const kOther = "另一段对话";
// The long conversation: 100 turns, 200 messages. "quokka" is only in its third message
// (the second question), "tapir" in three answers, bold in one of them.
const question = (turn: number) => (turn === 1 ? `第 ${turn} 个问题：quokka 住在哪里？` : `第 ${turn} 个问题`);
const answer = (turn: number) =>
  turn === 10 ? "答：**tap**ir 在森林里。" : turn === 50 || turn === 90 ? `答 ${turn}：tapir 吃叶子。` : `答 ${turn}：好的。`;

async function openChat(seed: (backend: HeadlessBackend, model: ModelStub) => Promise<void>): Promise<Page> {
  const model = await startModelStub();
  opened.model = model;
  const home = createTempHome();
  opened.home = home;
  const workspace = path.join(home.home, "Documents", "find-work");
  fs.mkdirSync(workspace, { recursive: true });
  opened.run = await openApp({
    home,
    waitFor: "textarea",
    before: async (backend) => {
      await backend.invoke("db:save-settings", { workspace_dir: workspace });
      await configureStubSource(backend, model.url);
      await seed(backend, model);
    },
  });
  return opened.run.page;
}

const seedBoth = async (backend: HeadlessBackend, model: ModelStub) => {
  await seedConversation(backend, model, { title: kLong, turns: 100, user: question, answer });
  await seedConversation(backend, model, { title: kOther, turns: 2, user: (turn) => `问题 ${turn}`, answer: (turn) => (turn === 1 ? "只有这里有 narwhal。" : "好。") });
};

const transcript = (page: Page) => page.getByRole("log", { name: "对话内容" });
const sessionList = (page: Page) => page.getByRole("list", { name: "对话", exact: true });
const findBox = (page: Page) => page.getByRole("searchbox", { name: "在对话中查找" });
const findCount = (page: Page) => page.getByRole("search", { name: "在对话中查找" }).getByRole("status");
// The pin of the row titled `title` ("置顶", or "取消置顶" once pinned).
const pinOf = (page: Page, title: string, name: "置顶" | "取消置顶" = "置顶") =>
  sessionList(page)
    .getByRole("listitem")
    .filter({ has: page.locator(".session-title", { hasText: title }) })
    .getByRole("button", { name, exact: true });
const sessionTitles = async (page: Page) => (await sessionList(page).locator(".session-title").allTextContents()).map((text) => text.trim());

// What the engine marks: how many ranges, the current one's text, and whether that one
// lies inside the transcript's view.
const marks = (page: Page) =>
  page.evaluate(() => {
    const registry = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights;
    const current = [...(registry.get("chat-find-current") ?? [])][0];
    const view = document.querySelector(".transcript")!.getBoundingClientRect();
    const box = current?.getBoundingClientRect();
    return {
      all: registry.get("chat-find")?.size ?? 0,
      current: current?.toString() ?? null,
      inView: box ? box.top >= view.top && box.bottom <= view.bottom : false,
    };
  });

async function openSession(page: Page, title: string): Promise<void> {
  await sessionList(page).locator("button", { hasText: title }).first().click();
  await expect.poll(() => sessionList(page).locator("button[aria-current=true] .session-title").textContent(), { timeout: 30_000 }).toBe(title);
}

describe("find in a conversation", () => {
  it("finds a word only in the third of 200 messages, steps through matches with Enter and Shift+Enter, and Esc closes", async () => {
    const page = await openChat(seedBoth);
    await openSession(page, kLong);
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("答 99：好的。");
    // The third message is far above the view and not drawn.
    expect(await transcript(page).textContent()).not.toContain("quokka");

    await page.getByRole("textbox", { name: "消息" }).click();
    await page.keyboard.press("Control+f");
    await expect.poll(() => findBox(page).evaluate((box) => box === document.activeElement)).toBe(true);
    await page.keyboard.type("QUOKKA");
    await expect.poll(() => findCount(page).textContent(), { timeout: 15_000 }).toBe("1 / 1");
    await expect.poll(() => marks(page), { timeout: 15_000 }).toEqual({ all: 1, current: "quokka", inView: true });
    await opened.run!.screenshot("chat-find-third-message");
    expect(opened.run!.describeAxe(await opened.run!.axe())).toEqual([]);

    // A match across a bold word's edge counts once, like the plain ones.
    await findBox(page).fill("tapir");
    await expect.poll(() => findCount(page).textContent(), { timeout: 15_000 }).toBe("1 / 3");
    await expect.poll(() => marks(page), { timeout: 15_000 }).toMatchObject({ current: "tapir", inView: true });
    await expect.poll(() => transcript(page).textContent()).toContain("森林里");
    await page.keyboard.press("Enter");
    await expect.poll(() => findCount(page).textContent()).toBe("2 / 3");
    await expect.poll(() => marks(page), { timeout: 15_000 }).toMatchObject({ current: "tapir", inView: true });
    await expect.poll(() => transcript(page).textContent()).toContain("答 50：tapir");
    await page.getByRole("button", { name: "下一个（Enter）" }).click();
    await expect.poll(() => findCount(page).textContent()).toBe("3 / 3");
    await findBox(page).press("Enter");
    await expect.poll(() => findCount(page).textContent()).toBe("1 / 3");
    await findBox(page).press("Shift+Enter");
    await expect.poll(() => findCount(page).textContent()).toBe("3 / 3");
    await expect.poll(() => transcript(page).textContent()).toContain("答 90：tapir");
    await findBox(page).fill("no such word");
    await expect.poll(() => findCount(page).textContent()).toBe("无结果");

    await findBox(page).press("Escape");
    await expect.poll(() => findBox(page).count()).toBe(0);
    expect((await marks(page)).all).toBe(0);
    // The focus is back where it was.
    expect(await page.getByRole("textbox", { name: "消息" }).evaluate((box) => box === document.activeElement)).toBe(true);
  });

  it("finds a word only in another session from the list's search and opens that session at the message", async () => {
    const page = await openChat(seedBoth);
    await openSession(page, kOther);
    const search = page.getByRole("searchbox", { name: "搜索标题和内容" });
    await search.fill("quokka");
    const results = page.getByRole("list", { name: "对话内容中的结果" });
    await expect.poll(() => results.getByRole("button").allTextContents(), { timeout: 30_000 }).toEqual([`${kLong}第 1 个问题：quokka 住在哪里？`]);
    await results.getByRole("button").click();
    // The long conversation opens at its third message, found and marked.
    await expect.poll(() => findCount(page).textContent(), { timeout: 30_000 }).toBe("1 / 1");
    await expect.poll(() => marks(page), { timeout: 15_000 }).toEqual({ all: 1, current: "quokka", inView: true });
    await expect.poll(() => page.locator(".session-heading").textContent()).toBe(kLong);
    await opened.run!.screenshot("chat-find-across-sessions");
    expect(opened.run!.describeAxe(await opened.run!.axe(".chat-sidebar"))).toEqual([]);

    // A word in one answer of the short chat, and nothing for a word no chat holds.
    await search.fill("narwhal");
    await expect.poll(() => results.getByRole("button").locator(".content-hit-title").allTextContents(), { timeout: 30_000 }).toEqual([kOther]);
    await search.fill("nothing-like-this");
    await expect.poll(() => page.getByText("对话内容中没有找到").count(), { timeout: 30_000 }).toBe(1);
    const reads = opened.run!.server.calls.filter((call) => (call.args as { channel?: string })?.channel === "chat:get-messages");
    // Each chat was read once for all three searches: its text is kept until it changes.
    const perSession = new Map<string, number>();
    for (const call of reads) {
      const id = String((call.args as { payload?: unknown }).payload);
      perSession.set(id, (perSession.get(id) ?? 0) + 1);
    }
    expect(Math.max(...perSession.values())).toBeLessThanOrEqual(3);
  });
  it("brings a match deep inside one long answer into view, though that part of the answer was not drawn", async () => {
    const long = Array.from({ length: 600 }, (_, index) => (index === 20 ? "段落 20 里有 wombat。" : `段落 ${index}，一行普通的文字。`)).join("\n\n");
    const page = await openChat((backend, model) =>
      seedConversation(backend, model, { title: "长回答", turns: 3, user: (turn) => `问 ${turn}`, answer: (turn) => (turn === 0 ? long : `答 ${turn}`) }).then(() => undefined),
    );
    await openSession(page, "长回答");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("答 2");
    expect(await transcript(page).textContent()).not.toContain("wombat");
    await page.keyboard.press("Control+f");
    await page.keyboard.type("wombat");
    await expect.poll(() => findCount(page).textContent(), { timeout: 15_000 }).toBe("1 / 1");
    await expect.poll(() => marks(page), { timeout: 15_000 }).toEqual({ all: 1, current: "wombat", inView: true });
  });
  it("draws a long answer read through to its top only near the view, and still finds and shows a word in a part it let go", async () => {
    const long = Array.from({ length: 4000 }, (_, index) =>
      index === 30 || index === 3970 ? `段落 ${index} 里有 **wombat**。` : `段落 ${index}，一行普通的文字，带 \`code\` 和 *强调*。`,
    ).join("\n\n");
    const page = await openChat((backend, model) =>
      seedConversation(backend, model, { title: "长回答", turns: 2, user: (turn) => `问 ${turn}`, answer: (turn) => (turn === 0 ? long : `答 ${turn}`) }).then(() => undefined),
    );
    await openSession(page, "长回答");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("答 1");
    const pieces = transcript(page).locator(".md-piece");
    // How much of the long answer's text is drawn.
    const drawnChars = () => transcript(page).locator(".md").first().evaluate((answer) => (answer.textContent ?? "").length);
    // Read up to the start a screen and a half at a time, then back to the end.
    await transcript(page).evaluate(async (log) => {
      while (log.scrollTop > 0) {
        log.scrollTop = Math.max(0, log.scrollTop - 1.5 * log.clientHeight);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      }
    });
    await expect.poll(() => transcript(page).textContent(), { timeout: 15_000 }).toContain("段落 0，一行普通的文字");
    await transcript(page).evaluate((log) => {
      log.scrollTop = log.scrollHeight;
    });
    await expect.poll(() => transcript(page).textContent(), { timeout: 15_000 }).toContain("答 1");
    expect(await pieces.count()).toBeGreaterThan(5);
    await expect.poll(drawnChars, { timeout: 15_000 }).toBeLessThan(long.length / 4);
    expect(await transcript(page).textContent()).not.toContain("段落 30 ");
    // Both words are counted; the first, in a part no longer drawn, is drawn again and marked.
    await page.keyboard.press("Control+f");
    await page.keyboard.type("wombat");
    await expect.poll(() => findCount(page).textContent(), { timeout: 15_000 }).toBe("1 / 2");
    await expect.poll(() => marks(page), { timeout: 15_000 }).toMatchObject({ current: "wombat", inView: true });
    await expect.poll(() => transcript(page).textContent(), { timeout: 15_000 }).toContain("段落 29，一行普通的文字，带 code 和 强调。");
    await opened.run!.screenshot("chat-find-long-answer-read-back");
    // The next is the second word, near the end.
    await page.keyboard.press("Enter");
    await expect.poll(() => findCount(page).textContent(), { timeout: 15_000 }).toBe("2 / 2");
    await expect.poll(() => marks(page), { timeout: 15_000 }).toMatchObject({ current: "wombat", inView: true });
    await expect.poll(() => transcript(page).textContent(), { timeout: 15_000 }).toContain("段落 3969，一行普通的文字");
  });
});

describe("pinned chats", () => {
  it("stay on top of the list after the back end restarts and the window's storage is gone, and unpin", async () => {
    const page = await openChat(async (backend) => {
      await createSessions(backend, ["一", "二", "三"]);
    });
    await expect.poll(() => sessionTitles(page), { timeout: 30_000 }).toEqual(["三", "二", "一"]);
    await pinOf(page, "一").click();
    await expect.poll(() => sessionTitles(page)).toEqual(["一", "三", "二"]);
    await pinOf(page, "二").click();
    await expect.poll(() => sessionTitles(page)).toEqual(["二", "一", "三"]);
    await expect.poll(() => pinOf(page, "二", "取消置顶").count()).toBe(1);
    // Shown at once; saved once it no longer says so.
    await expect.poll(() => sessionList(page).locator("[data-saving]").count(), { timeout: 15_000 }).toBe(0);
    // The pin is described by its row's title.
    expect(await pinOf(page, "二", "取消置顶").evaluate((pin) => document.getElementById(pin.getAttribute("aria-describedby")!)?.textContent)).toBe("二");

    const run = opened.run!;
    await run.restartBackend({ kill: true });
    await page.evaluate(() => localStorage.clear());
    await run.reload();
    await expect.poll(() => sessionTitles(page), { timeout: 30_000 }).toEqual(["二", "一", "三"]);
    await run.screenshot("chat-pinned-after-restart");
    expect(run.describeAxe(await run.axe(".chat-sidebar"))).toEqual([]);
    // Pinning kept the sessions as they were: none of them changed.
    const listed = (await run.backend.invoke("sessions:list", {})) as { chatSession: { title: string; updatedAt: string } }[];
    expect(listed.map((item) => item.chatSession.title)).toEqual(["三", "二", "一"]);

    await pinOf(page, "二", "取消置顶").click();
    await expect.poll(() => sessionTitles(page)).toEqual(["一", "三", "二"]);
    await run.reload();
    await expect.poll(() => sessionTitles(page), { timeout: 30_000 }).toEqual(["一", "三", "二"]);
  });
});

describe("the composer", () => {
  it("attaches a file dropped on it, shows a hostile name as text, and a drop of text does nothing", async () => {
    const page = await openChat(async () => {});
    const composer = page.getByRole("form", { name: "发送消息" });
    const hostile = '<img src=x onerror="window.__dropped=1">.md';
    const drop = (what: "file" | "text") =>
      composer.evaluate(
        (form, [kind, name]) => {
          const data = new DataTransfer();
          if (kind === "file") data.items.add(new File(["# dropped notes\n"], name!, { type: "text/markdown" }));
          else data.setData("text/plain", "just some text");
          const box = form.querySelector("textarea")!;
          for (const type of ["dragenter", "dragover", "drop"]) box.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
        },
        [what, hostile] as const,
      );

    await drop("text");
    await page.waitForTimeout(500);
    expect(await page.getByRole("list", { name: "附件" }).count()).toBe(0);
    expect(await page.getByRole("textbox", { name: "消息" }).inputValue()).toBe("");

    await drop("file");
    const chips = page.getByRole("list", { name: "附件" });
    // The name as the back end staged the file (its own safe form of the name), as text.
    await expect.poll(() => chips.getByRole("listitem").textContent(), { timeout: 15_000 }).toContain("img src=x onerror=");
    expect(await chips.locator("img").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __dropped?: number }).__dropped)).toBeUndefined();

    opened.model!.script({ text: "收到文件。" });
    await page.getByRole("textbox", { name: "消息" }).fill("看看这个文件");
    await page.getByRole("textbox", { name: "消息" }).press("Enter");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("收到文件。");
    // The model is told of the file, which the back end staged in the workspace as dropped.
    const body = JSON.stringify(opened.model!.chatRequests().find((request) => (request.body as { stream?: boolean }).stream)?.body);
    expect(body).toContain("img src=x onerror=");
    const staged = path.join(opened.home!.home, "Documents", "find-work", ".vantor", "chat-attachments");
    const files = fs.readdirSync(staged).filter((name) => name.endsWith(".md"));
    expect(files.map((name) => fs.readFileSync(path.join(staged, name), "utf8"))).toEqual(["# dropped notes\n"]);
  });

  it("stops the running answer with Esc in the message box, and from the command menu", async () => {
    const page = await openChat(async () => {});
    const model = opened.model!;
    model.unstreamed = { text: '{"title":"停止"}' };
    const box = page.getByRole("textbox", { name: "消息" });
    const stopped = () => transcript(page).locator(".turn[data-status=cancelled]").count();

    model.script({ text: ["一段很长的", "回答"], hang: true });
    await box.fill("说个不停");
    await box.press("Enter");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("一段很长的回答");
    // The key goes where the focus is: the message box keeps it while the send is answered.
    expect(await page.evaluate(() => document.activeElement?.getAttribute("placeholder"))).toBe("输入消息，Enter 发送，Shift+Enter 换行");
    await page.keyboard.press("Escape");
    await expect.poll(stopped, { timeout: 15_000 }).toBe(1);
    await expect.poll(() => page.getByRole("button", { name: "发送" }).count()).toBe(1);
    await expect.poll(() => model.chatRequests().filter((request) => (request.body as { stream?: boolean }).stream)[0]?.aborted, { timeout: 10_000 }).toBe(true);

    model.script({ text: ["第二段", "回答"], hang: true });
    await box.fill("再说一次");
    await box.press("Enter");
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("第二段回答");
    await page.keyboard.press("Control+k");
    const menu = page.getByRole("dialog", { name: "命令菜单" });
    await expect.poll(() => page.evaluate(() => document.activeElement?.hasAttribute("cmdk-input") === true)).toBe(true);
    await page.keyboard.type("停止");
    await expect.poll(() => menu.getByRole("option", { selected: true }).textContent()).toContain("停止生成回答");
    await page.keyboard.press("Enter");
    await expect.poll(stopped, { timeout: 15_000 }).toBe(2);
    const sessionId = (await sessionList(page).locator("button[aria-current=true]").getAttribute("data-session-id"))!;
    const state = (await opened.run!.backend.invoke("chat:get-runtime-state", sessionId)) as { isProcessing: boolean };
    expect(state.isProcessing).toBe(false);

    // Both keys are in the shortcuts sheet.
    await page.keyboard.press("Control+/");
    const sheet = page.getByRole("dialog", { name: "键盘快捷键" });
    await expect.poll(() => sheet.textContent()).toContain("停止生成回答（在输入框中）");
    expect(await sheet.textContent()).toContain("在当前对话中查找");
  });
});
