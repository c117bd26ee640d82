// The list/detail pattern on the knowledge, media library, manuscripts, Kestrix and chat
// screens, walked with the keyboard alone: Tab reaches the list once, the arrow keys move to a
// row, Enter shows it beside the list, and the detail's toolbar does what it names. The
// built page in Chromium against the real back end, with real files.
import fs from "node:fs";
import path from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, configureStubSource, openApp, startModelStub, type AppRun, type HeadlessBackend, type ModelStub } from "./harness";
import { seedConversation } from "./harness/chat-seed";

// The smallest PNG: one transparent pixel.
const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");

let app: AppRun;
let page: Page;
let model: ModelStub | undefined;
let manuscripts = "";

const read = (relative: string) => fs.readFileSync(path.join(manuscripts, relative), "utf8");
const markdownFiles = () => fs.readdirSync(manuscripts).filter((name) => name.endsWith(".md"));

// Presses Tab until the focus is on `target`; fails when it takes more than `most` presses
// (a list that is a stop for every row would need many). The target is found again after
// each press: a list drawn anew once its first answer comes replaces the element a first
// look found.
async function tabTo(target: Locator, most = 40): Promise<number> {
  await target.waitFor({ timeout: 30_000 });
  for (let presses = 1; presses <= most; presses++) {
    await page.keyboard.press("Tab");
    if (await target.evaluate((element) => document.activeElement === element)) return presses;
  }
  throw new Error(`Tab did not reach ${target} in ${most} presses`);
}

const focusedText = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");

async function go(hash: string, ready: Locator): Promise<void> {
  await page.evaluate((next) => (location.hash = next), hash);
  await ready.first().waitFor({ timeout: 30_000 });
  // Each walk starts from the top of the page, as a user arriving on the screen.
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.locator("main h1").first().click();
}

async function scheduleTask(backend: HeadlessBackend, name: string): Promise<void> {
  const intent = { name, prompt: `${name}的内容`, mode: "interval", intervalMinutes: 600, creatorMode: "ui-manual" };
  const preview = (await backend.invoke("kestrix:task-preview", { intent })) as { previewToken: string };
  const draft = (await backend.invoke("kestrix:task-create", { intent, previewToken: preview.previewToken })) as { draftId: string };
  await backend.invoke("kestrix:task-confirm", { draftId: draft.draftId, confirm: true });
}

// Two conversations made through the chat path, each a question and its answer.
const kChats = [
  { title: "晨间选题", user: "早上写什么？", answer: "写港口的清晨。" },
  { title: "夜读笔记", user: "今晚读什么？", answer: "读灯塔的故事。" },
];

beforeAll(async () => {
  model = await startModelStub();
  const stub = model;
  app = await openApp({
    path: "/#/home",
    before: async (backend, home) => {
      const workspace = path.join(home.home, "Documents", "Vantor", "ws");
      fs.mkdirSync(workspace, { recursive: true });
      manuscripts = path.join(workspace, "manuscripts");
      await backend.invoke("db:save-settings", { workspace_dir: workspace });
      for (const [title, text] of [["海边日落", "傍晚六点的海面最亮"], ["山里露营", "帐篷要背风搭"]]) {
        await backend.invoke("knowledge:ingest-entry", { kind: "text-note", source: { appId: "manual" }, content: { title, text } });
      }
      const pictures = ["harbor", "lighthouse"].map((name) => {
        const file = path.join(home.root, `${name}.png`);
        fs.writeFileSync(file, png);
        return { source: file };
      });
      await backend.invoke("knowledge:ingest-media-assets", { source: { appId: "manual-import" }, items: pictures });
      await backend.invoke("manuscripts:create-file", { parentPath: "", name: "a-first.md", content: "# 第一篇\n" });
      await backend.invoke("manuscripts:create-file", { parentPath: "", name: "b-second.md", content: "# 第二篇\n" });
      await scheduleTask(backend, "周一选题");
      await scheduleTask(backend, "周五复盘");
      await configureStubSource(backend, stub.url);
      for (const chat of kChats) await seedConversation(backend, stub, { title: chat.title, turns: 1, user: () => chat.user, answer: () => chat.answer });
    },
  });
  page = app.page;
}, 180_000);

afterAll(async () => {
  await app?.close();
  await model?.close();
  await closeBrowser();
});

describe("the list/detail pattern by keyboard", () => {
  it("knowledge: a note chosen with the arrow keys shows beside the list, and its toolbar quotes it in a new manuscript", async () => {
    const rows = page.getByRole("list", { name: "素材", exact: true }).locator(".knowledge-row__open");
    await go("#/knowledge", rows);
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBe(2);
    expect(await page.getByText("选一份素材或一条搜索结果").count()).toBe(1);
    await tabTo(rows.first());
    const first = (await focusedText()).includes("海边日落") ? "海边日落" : "山里露营";
    const second = first === "海边日落" ? "山里露营" : "海边日落";
    await page.keyboard.press("ArrowDown");
    expect(await focusedText()).toContain(second);
    await page.keyboard.press("Enter");
    const detail = page.getByRole("region", { name: second });
    await expect.poll(() => detail.textContent(), { timeout: 30_000 }).toContain(second === "海边日落" ? "傍晚六点的海面最亮" : "帐篷要背风搭");
    // Tab leaves the list for the row's own delete, then reaches the detail's toolbar once.
    const quote = detail.getByRole("toolbar").getByRole("button", { name: "引用到稿件" });
    await tabTo(quote, 20);
    await app.screenshot("list-detail-knowledge");
    const before = new Set(fs.existsSync(manuscripts) ? markdownFiles() : []);
    await page.keyboard.press("Enter");
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash)), { timeout: 30_000 }).toMatch(/^#\/manuscripts\?open=.+\.md$/);
    const made = () => markdownFiles().filter((name) => !before.has(name));
    await expect.poll(() => made().length, { timeout: 30_000 }).toBe(1);
    await expect.poll(() => read(made()[0]!), { timeout: 30_000 }).toContain(`— 出处：${second}`);
  });

  it("media library: a picture chosen with the keyboard shows large, and its toolbar inserts it into the open manuscript", async () => {
    const target = decodeURIComponent(await page.evaluate(() => location.hash)).split("open=")[1]!;
    const rows = page.getByRole("list", { name: "媒体文件" }).locator(".library-row__open");
    await go("#/knowledge?library=media", rows);
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBe(2);
    await tabTo(rows.first());
    await page.keyboard.press("End");
    const name = (await page.evaluate(() => document.activeElement?.querySelector(".library-row__title")?.textContent ?? "")).trim();
    expect(["harbor", "lighthouse"]).toContain(name);
    await page.keyboard.press("Home");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    const detail = page.getByRole("region", { name });
    await expect.poll(() => detail.locator("img").evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), { timeout: 30_000 }).toBe(1);
    await tabTo(detail.getByRole("toolbar").getByRole("button", { name: "插入稿件" }), 12);
    await app.screenshot("list-detail-media");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash)), { timeout: 30_000 }).toBe(`#/manuscripts?open=${target}`);
    await expect.poll(() => read(target), { timeout: 30_000 }).toMatch(new RegExp(`!\\[${name}\\]\\(<\\/[^>]+\\.png>\\)`));
  });

  it("manuscripts: a manuscript chosen in the tree opens beside it, and the toolbar saves what was typed", async () => {
    const rows = page.getByRole("list", { name: "稿件与文件夹" }).getByRole("button");
    // From another screen, so nothing is open yet.
    await go("#/home", page.locator("main h1"));
    await go("#/manuscripts", rows);
    await expect.poll(() => page.getByText("从左侧选择一篇稿件开始编辑。").count(), { timeout: 30_000 }).toBe(1);
    await tabTo(page.getByRole("list", { name: "稿件与文件夹" }).getByRole("button", { name: /a-first\.md/ }), 20);
    await page.keyboard.press("ArrowDown");
    expect(await focusedText()).toContain("b-second.md");
    await page.keyboard.press("Enter");
    const editor = page.getByRole("textbox", { name: /^正文：b-second/ });
    await editor.waitFor({ timeout: 30_000 });
    await expect.poll(() => page.locator(".cm-content").textContent()).toContain("第二篇");
    await tabTo(editor, 12);
    await page.keyboard.press("Control+End");
    await page.keyboard.type("键盘写下的一行。");
    await expect.poll(() => page.getByTestId("save-state").textContent()).toContain("未保存");
    // Out of the editor (which takes Tab to indent) with Escape first; back one stop is
    // the toolbar, on its first button.
    await page.keyboard.press("Escape");
    await page.keyboard.press("Shift+Tab");
    await expect.poll(focusedText).toBe("保存");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByTestId("save-state").textContent(), { timeout: 30_000 }).toContain("已保存");
    expect(read("b-second.md")).toMatch(/^# 第二篇\n?键盘写下的一行。$/);
    await app.screenshot("list-detail-manuscripts");
  });

  it("manuscripts: with nothing open, the empty state's one action starts a new manuscript in the tree", async () => {
    await go("#/home", page.locator("main h1"));
    await go("#/manuscripts", page.getByRole("list", { name: "稿件与文件夹" }));
    const start = page.getByRole("button", { name: "写一篇新稿件" });
    await tabTo(start, 30);
    await page.keyboard.press("Enter");
    // The name is asked for in the tree, where the new manuscript goes.
    const name = page.getByRole("textbox", { name: /新建稿件的名称/ });
    await expect.poll(() => name.evaluate((box) => box === document.activeElement), { timeout: 30_000 }).toBe(true);
    await page.keyboard.type("c-third");
    await page.keyboard.press("Enter");
    await page.getByRole("textbox", { name: /^正文：c-third/ }).waitFor({ timeout: 30_000 });
    expect(fs.existsSync(path.join(manuscripts, "c-third.md"))).toBe(true);
  });

  it("Kestrix: a task chosen with the arrow keys shows its schedule, and the toolbar's arrow keys reach the action that pauses it", async () => {
    const tasks = page.getByRole("list", { name: "定时任务" });
    await go("#/kestrix", tasks.getByRole("button"));
    await expect.poll(() => tasks.locator(".ui-item-list__open").count(), { timeout: 30_000 }).toBe(2);
    // Nothing chosen: a new task is described beside the list.
    expect(await page.getByRole("region", { name: "新建定时任务" }).count()).toBe(1);
    await tabTo(tasks.locator(".ui-item-list__open").first(), 20);
    const first = (await focusedText()).includes("周一选题") ? "周一选题" : "周五复盘";
    const second = first === "周一选题" ? "周五复盘" : "周一选题";
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    const detail = page.getByRole("region", { name: second });
    await expect.poll(() => detail.textContent(), { timeout: 30_000 }).toContain(`${second}的内容`);
    expect(await detail.textContent()).toContain("每 600 分钟");
    const toolbar = detail.getByRole("toolbar");
    await tabTo(toolbar.getByRole("button", { name: "立即执行" }), 30);
    await page.keyboard.press("ArrowRight");
    // The toolbar moves the focus on the next turn of the event loop.
    await expect.poll(focusedText).toBe("停用");
    await app.screenshot("list-detail-kestrix");
    await page.keyboard.press("Enter");
    await expect.poll(() => detail.locator(".ui-badge__text").first().textContent(), { timeout: 30_000 }).toBe("已停用");
    const scheduled = (await app.backend.invoke("kestrix:runner-list-scheduled", {})) as { name: string; enabled: boolean }[];
    expect(scheduled.find((task) => task.name === second)?.enabled).toBe(false);
    expect(scheduled.find((task) => task.name === first)?.enabled).toBe(true);
    for (const colorScheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme });
      expect(app.describeAxe(await app.axe()), colorScheme).toEqual([]);
    }
    await page.emulateMedia({ colorScheme: null });
    expect(app.problems()).toEqual([]);
  });

  it("chat: a session chosen with the arrow keys opens beside the list, and the header's toolbar exports it", async () => {
    const list = page.getByRole("list", { name: "对话", exact: true });
    await go("#/chat", list.locator("[data-session-id]"));
    await expect.poll(() => list.locator("[data-session-id]").count(), { timeout: 30_000 }).toBe(2);
    // The list is one stop for Tab, whichever row that is.
    await tabTo(list.locator("[data-session-id][tabindex='0']"), 20);
    await page.keyboard.press("Home");
    const top = (await focusedText()).includes(kChats[0]!.title) ? kChats[0]! : kChats[1]!;
    const other = top === kChats[0] ? kChats[1]! : kChats[0]!;
    await page.keyboard.press("ArrowDown");
    expect(await focusedText()).toContain(other.title);
    await page.keyboard.press("Enter");
    const chosen = list.locator("button[aria-current=true]");
    await expect.poll(() => chosen.locator(".session-title").textContent(), { timeout: 30_000 }).toBe(other.title);
    const transcript = page.getByRole("log", { name: "对话内容" });
    await expect.poll(() => transcript.textContent(), { timeout: 30_000 }).toContain(other.answer);
    expect(await page.getByRole("heading", { name: other.title }).count()).toBe(1);
    // Beside the list, in the pattern's detail pane.
    const pattern = page.getByRole("group", { name: "对话", exact: true });
    const listBox = (await pattern.locator(".ui-list-detail__list").boundingBox())!;
    const detailBox = (await pattern.locator(".ui-list-detail__detail").boundingBox())!;
    expect(await pattern.locator(".ui-list-detail__detail").getByRole("log", { name: "对话内容" }).count()).toBe(1);
    expect(detailBox.x).toBeGreaterThanOrEqual(listBox.x + listBox.width - 1);

    // The toolbar is one stop; its arrow keys move between the export and the session's menu.
    const toolbar = page.getByRole("toolbar", { name: "对话工具栏" });
    await tabTo(toolbar.getByRole("button", { name: "导出", exact: true }), 20);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("对话操作");
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("导出");
    for (const colorScheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme });
      await app.screenshot(`list-detail-chat-${colorScheme}`);
      expect(app.describeAxe(await app.axe()), colorScheme).toEqual([]);
    }
    await page.emulateMedia({ colorScheme: null });
    await page.keyboard.press("Enter");
    await page.getByRole("menuitem", { name: "导出为 Markdown" }).waitFor({ timeout: 30_000 });
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent?.trim())).toBe("导出为 Markdown");
    await page.keyboard.press("Enter");
    // With no system save dialog here, the export is kept among the manuscripts.
    const kept = path.join(manuscripts, "对话导出");
    await expect.poll(() => (fs.existsSync(kept) ? fs.readdirSync(kept).filter((name) => name.endsWith(".md")).length : 0), { timeout: 30_000 }).toBe(1);
    const exported = fs.readFileSync(path.join(kept, fs.readdirSync(kept).find((name) => name.endsWith(".md"))!), "utf8");
    expect(exported).toContain(`# ${other.title}`);
    expect(exported).toContain(other.user);
    expect(exported).toContain(other.answer);
    expect(exported).not.toContain(top.answer);
    expect(app.problems()).toEqual([]);
  });
});

// With the mouse: a double click (a habit from file managers) chooses the row it landed
// on. Choosing the first click's row must not move the list under the pointer, or the second
// click chooses its neighbour.
describe("the list/detail pattern by mouse", () => {
  it.each([
    ["knowledge", "#/knowledge", "素材"],
    ["media library", "#/knowledge?library=media", "媒体文件"],
    ["manuscripts", "#/manuscripts", "稿件与文件夹"],
    ["Kestrix", "#/kestrix", "定时任务"],
    ["chat", "#/chat", "对话"],
  ])("%s: a double click on the last row chooses that row, and the list stays where it was", async (_screen, hash, listName) => {
    const list = page.getByRole("list", { name: listName, exact: true });
    const rows = list.locator(".ui-item-list__open");
    // From another screen, so nothing is chosen yet.
    await go("#/home", page.locator("main h1"));
    await go(hash, rows);
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
    const last = rows.last();
    const name = ((await last.textContent()) ?? "").trim();
    // Brought into view first, as a user scrolls to it (Kestrix's lists stand below its
    // calendar): what is measured is the page's own movement, not the pointer's approach.
    await last.scrollIntoViewIfNeeded();
    const before = (await last.boundingBox())!;
    await last.dblclick();
    await expect.poll(() => list.locator(".ui-item-list__open[aria-current=true]").count(), { timeout: 30_000 }).toBe(1);
    expect(((await list.locator(".ui-item-list__open[aria-current=true]").textContent()) ?? "").trim()).toBe(name);
    expect((await last.boundingBox())!.y).toBe(before.y);
  });
});

// Each screen with nothing in it says so beside an icon and offers the one action that
// changes that; the action is reached and used by keyboard.
describe("the empty states by keyboard", () => {
  let empty: AppRun;
  beforeAll(async () => {
    empty = await openApp({
      path: "/#/home",
      before: async (backend, home) => {
        const workspace = path.join(home.home, "Documents", "Vantor", "ws");
        fs.mkdirSync(workspace, { recursive: true });
        await backend.invoke("db:save-settings", { workspace_dir: workspace });
      },
    });
    // The helpers above act on this page from here on.
    page = empty.page;
  }, 180_000);
  afterAll(async () => {
    await empty?.close();
  });

  it("knowledge: the empty list's action adds a folder, which the list then shows", async () => {
    const action = page.getByRole("button", { name: "添加第一个文件夹" });
    await go("#/knowledge", action);
    await tabTo(action);
    await page.keyboard.press("Enter");
    const box = page.getByRole("dialog").getByRole("textbox", { name: "文件夹路径" });
    await box.waitFor({ timeout: 30_000 });
    const folder = path.join(empty.home.root, "notes");
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, "idea.md"), "# 选题\n\n秋天的咖啡\n");
    await box.fill(folder);
    await box.press("Enter");
    const rows = page.getByRole("list", { name: "素材", exact: true }).locator(".knowledge-row__title");
    await expect.poll(() => rows.allTextContents(), { timeout: 30_000 }).toEqual(["notes"]);
    await empty.screenshot("list-detail-knowledge-added");
  });

  it("media library and Kestrix: the empty list's action opens the import, or puts the focus on the new task's name", async () => {
    const importFirst = page.getByRole("button", { name: "导入第一张图片" });
    await go("#/knowledge?library=media", importFirst);
    await empty.screenshot("list-detail-media-empty");
    await tabTo(importFirst);
    await page.keyboard.press("Enter");
    await page.getByRole("dialog").getByRole("textbox", { name: "图片路径（每行一个）" }).waitFor({ timeout: 30_000 });
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "hidden" });

    const newFirst = page.getByRole("button", { name: "新建第一个任务" });
    await go("#/kestrix", newFirst);
    await tabTo(newFirst);
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("textbox", { name: "任务名称" }).evaluate((box) => box === document.activeElement), { timeout: 30_000 }).toBe(true);
    for (const colorScheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme });
      await empty.screenshot(`list-detail-kestrix-empty-${colorScheme}`);
      expect(empty.describeAxe(await empty.axe()), colorScheme).toEqual([]);
    }
    await page.emulateMedia({ colorScheme: null });
    expect(empty.problems()).toEqual([]);
  });
});
