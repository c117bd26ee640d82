// The Manuscripts screen as a user drives it: the built page in Chromium, the real back
// end, files on disk, and a loopback model for the chat beside the editor.
import fs from "node:fs";
import path from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { closeBrowser, kReloadCuts, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";
import { manuscriptsFolder, readImageArchive, seedWorkspace, type ManuscriptSeed } from "./harness/manuscripts-files";
import { resultsDir } from "./harness/paths";

let app: AppRun | undefined;
let model: ModelStub | undefined;

afterEach(async () => {
  await app?.close();
  await model?.close();
  app = undefined;
  model = undefined;
});
afterAll(closeBrowser);

interface Screen {
  app: AppRun;
  page: Page;
  root: string;
}

async function openScreen(options: { manuscripts?: ManuscriptSeed[]; model?: ModelStub; colorScheme?: "light" | "dark" } = {}): Promise<Screen> {
  let workspace = "";
  app = await openApp({
    path: "/#/manuscripts",
    waitFor: ".ms-tree",
    colorScheme: options.colorScheme,
    before: async (backend, home) => {
      workspace = await seedWorkspace(backend, home, options);
    },
  });
  return { app, page: app.page, root: manuscriptsFolder(workspace) };
}

const treeItem = (page: Page, name: string | RegExp) => page.getByRole("list", { name: "稿件与文件夹" }).getByRole("button", { name });
const editorBox = (page: Page) => page.getByRole("textbox", { name: /^正文：/ });
const saveState = (page: Page) => page.getByTestId("save-state");
const editorText = (page: Page) =>
  page.locator(".cm-content").evaluate((node) => Array.from(node.querySelectorAll(".cm-line"), (line) => line.textContent ?? "").join("\n"));
const visible = (locator: Locator, timeout = 30_000) => locator.first().waitFor({ state: "visible", timeout });
const gone = (locator: Locator, timeout = 30_000) => expect.poll(() => locator.count(), { timeout }).toBe(0);
const textOf = (locator: Locator) => locator.first().textContent().then((text) => text ?? "");

// axe-core on the screen as it stands, in the light scheme and in the dark one, with a
// screenshot of each.
async function axeBothSchemes(run: AppRun, name: string): Promise<void> {
  for (const colorScheme of ["light", "dark"] as const) {
    await run.page.emulateMedia({ colorScheme });
    await run.screenshot(`${name}-${colorScheme}`);
    expect(run.describeAxe(await run.axe())).toEqual([]);
  }
  await run.page.emulateMedia({ colorScheme: null });
}

async function typeAtEnd(page: Page, text: string): Promise<void> {
  await editorBox(page).click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
}

describe("editing a manuscript", () => {
  it("saves an edit that a reload shows again, and keeps an edit whose save fails until it can be saved", async () => {
    const { page, root } = await openScreen({ manuscripts: [{ parentPath: "drafts", name: "note", content: "# Note\n\nFirst line." }] });
    const file = path.join(root, "drafts", "note.md");

    await treeItem(page, /^▸?\s*drafts/).click();
    await treeItem(page, /note\.md/).click();
    await expect.poll(() => editorText(page)).toBe("# Note\n\nFirst line.");
    await expect.poll(() => saveState(page).textContent()).toContain("与文件一致");

    await typeAtEnd(page, " Second sentence.");
    await expect.poll(() => saveState(page).textContent()).toContain("未保存");
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await expect.poll(() => saveState(page).textContent()).toContain("已保存");
    expect(fs.readFileSync(file, "utf8")).toBe("# Note\n\nFirst line. Second sentence.");

    await app!.reload();
    await expect.poll(() => editorText(page), { timeout: 30_000 }).toBe("# Note\n\nFirst line. Second sentence.");
    await expect.poll(() => saveState(page).textContent()).toContain("与文件一致");

    // The manuscript's folder is replaced by a plain file behind the app's back: no user,
    // root included, can write a file inside it, so the save must fail.
    await typeAtEnd(page, "\n\nKept through a failure.");
    fs.renameSync(path.join(root, "drafts"), path.join(root, "drafts.moved"));
    fs.writeFileSync(path.join(root, "drafts"), "not a folder");
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await visible(page.getByRole("alert").filter({ hasText: "保存失败" }));
    await expect.poll(() => saveState(page).textContent()).toContain("保存失败");
    expect(await editorText(page)).toBe("# Note\n\nFirst line. Second sentence.\n\nKept through a failure.");
    await axeBothSchemes(app!, "manuscripts-save-failed");

    // After a reload the file reads as empty, and the edit is offered back.
    await app!.reload();
    await page.getByRole("button", { name: "恢复未保存的修改" }).click();
    await expect.poll(() => editorText(page)).toBe("# Note\n\nFirst line. Second sentence.\n\nKept through a failure.");
    await expect.poll(() => saveState(page).textContent()).toContain("未保存");

    // Once the folder is back, the file holds a text the page never loaded (it read as
    // empty): the save shows it beside the kept edit, and the user keeps theirs.
    fs.rmSync(path.join(root, "drafts"));
    fs.renameSync(path.join(root, "drafts.moved"), path.join(root, "drafts"));
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await visible(page.getByRole("alert").filter({ hasText: "这篇稿件已在别处修改" }));
    expect(await textOf(page.getByTestId("conflict-theirs"))).toBe("# Note\n\nFirst line. Second sentence.");
    await page.getByRole("button", { name: "保留我的版本" }).click();
    await expect.poll(() => saveState(page).textContent()).toContain("已保存");
    expect(fs.readFileSync(file, "utf8")).toBe("# Note\n\nFirst line. Second sentence.\n\nKept through a failure.");
    await app!.reload();
    await expect.poll(() => editorText(page), { timeout: 30_000 }).toBe("# Note\n\nFirst line. Second sentence.\n\nKept through a failure.");
    await gone(page.getByRole("button", { name: "恢复未保存的修改" }));
    // The reloads cut whatever call was in flight; any other failed request still counts.
    expect(app!.problems(kReloadCuts)).toEqual([]);
  });

  it("creates, renames, moves and deletes items in the tree, and opens a video package in its editor", async () => {
    const { page, root } = await openScreen();
    const create = async (button: string, name: string) => {
      await page.getByRole("group", { name: "新建" }).getByRole("button", { name: button, exact: true }).click();
      await page.getByRole("textbox", { name: /的名称/ }).fill(name);
      await page.getByRole("button", { name: "确定" }).click();
    };

    await create("新建文件夹", "chapters");
    await visible(treeItem(page, /chapters/));
    expect(fs.statSync(path.join(root, "chapters")).isDirectory()).toBe(true);

    // A new manuscript goes into the chosen folder and opens.
    await treeItem(page, /chapters/).click();
    await create("新建稿件", "one");
    await visible(editorBox(page));
    expect(fs.existsSync(path.join(root, "chapters", "one.md"))).toBe(true);

    // A name the tree would leave out is refused in the page's words, and the file stays.
    await treeItem(page, /one\.md/).click();
    await page.getByRole("button", { name: "重命名" }).click();
    await page.getByRole("textbox", { name: /的新名称/ }).fill(".first");
    await page.getByRole("button", { name: "确定" }).click();
    await visible(page.getByText("名称不能以“.”开头，否则稿件列表里看不到它。"));
    expect(fs.existsSync(path.join(root, "chapters", "one.md"))).toBe(true);
    await page.getByRole("textbox", { name: /的新名称/ }).fill("first");
    await page.getByRole("button", { name: "确定" }).click();
    await visible(treeItem(page, /first\.md/));
    expect(fs.existsSync(path.join(root, "chapters", "first.md"))).toBe(true);

    await treeItem(page, /first\.md/).click();
    await page.getByRole("button", { name: "移动" }).click();
    await page.getByRole("combobox", { name: /移动到/ }).selectOption("");
    await page.getByRole("button", { name: "确定" }).click();
    await expect.poll(() => fs.existsSync(path.join(root, "first.md"))).toBe(true);
    expect(fs.existsSync(path.join(root, "chapters", "first.md"))).toBe(false);

    await treeItem(page, /chapters/).click();
    await page.getByRole("button", { name: "删除", exact: true }).click();
    await page.getByRole("button", { name: "确认删除" }).click();
    await gone(treeItem(page, /chapters/));
    expect(fs.existsSync(path.join(root, "chapters"))).toBe(false);

    await create("新建视频", "clip");
    await expect.poll(() => page.evaluate(() => location.hash)).toContain("video=clip");
    expect(fs.existsSync(path.join(root, "clip", "manifest.json"))).toBe(true);
    await app!.screenshot("manuscripts-video-package");
    await page.getByRole("button", { name: "← 返回稿件列表" }).click();
    await treeItem(page, /clip/).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toContain("video=clip");
    expect(app!.problems()).toEqual([]);
  });
});

describe("a failure notice on the manuscripts screen", () => {
  it("is worded in the language chosen after it, for a failed save", async () => {
    const { page, root } = await openScreen({ manuscripts: [{ parentPath: "drafts", name: "note", content: "# Note\n\nFirst line." }] });
    await treeItem(page, /^▸?\s*drafts/).click();
    await treeItem(page, /note\.md/).click();
    await expect.poll(() => saveState(page).textContent()).toContain("与文件一致");
    await typeAtEnd(page, " More.");
    // The folder becomes a plain file behind the app's back, so the save fails.
    fs.renameSync(path.join(root, "drafts"), path.join(root, "drafts.moved"));
    fs.writeFileSync(path.join(root, "drafts"), "not a folder");
    await page.getByRole("button", { name: "保存", exact: true }).click();
    const failed = page.getByRole("alert").filter({ hasText: /保存失败：|Could not save: / });
    await expect.poll(() => textOf(failed), { timeout: 30_000 }).toMatch(/^保存失败：/);
    await page.getByLabel("界面语言").selectOption("en");
    await expect.poll(() => textOf(failed)).toMatch(/^Could not save: .*Your edit is not lost/);
    expect(await textOf(failed)).not.toMatch(/[\u4e00-\u9fff]/);
    await app!.screenshot("manuscripts-save-failed-en");
    await page.getByLabel("Language").selectOption("zh-CN");
    await expect.poll(() => textOf(failed)).toMatch(/^保存失败：/);
  });

  it("is worded in the language chosen after it, for a rich post's export the back end refuses", async () => {
    const { page } = await openScreen({ manuscripts: [{ name: "spring", kind: "post", title: "春日散步", content: "# 春日散步\n\n第一段。" }] });
    await treeItem(page, /春日散步/).click();
    await visible(page.getByRole("list", { name: "页面预览" }).getByRole("img").first(), 30_000);
    const panel = page.locator(".ms-pages");
    await page.getByRole("textbox", { name: "导出文件" }).fill("/etc/spring.zip");
    await page.getByRole("button", { name: "导出页面图片（ZIP）" }).click();
    await expect.poll(() => textOf(panel.getByRole("alert")), { timeout: 30_000 }).toContain("不允许导出到此路径：/etc/spring");
    await page.getByLabel("界面语言").selectOption("en");
    await expect.poll(() => textOf(panel.getByRole("alert"))).toContain("Export to this path is not allowed: /etc/spring");
    expect(await textOf(panel.getByRole("alert"))).not.toMatch(/[\u4e00-\u9fff]/);
    await app!.screenshot("manuscripts-export-refused-en");
  });
});

describe("a rich post's export", () => {
  it("writes the pages to the path the panel offers first, the post's own exports folder", async () => {
    const { page, root } = await openScreen({ manuscripts: [{ name: "spring", kind: "post", title: "春日散步", content: "# 春日散步\n\n第一段。" }] });
    await treeItem(page, /春日散步/).click();
    await visible(page.getByRole("list", { name: "页面预览" }).getByRole("img").first(), 30_000);
    const offered = await page.getByRole("textbox", { name: "导出文件" }).inputValue();
    expect(offered).toMatch(/\/exports\/[^/]+\.zip$/);
    await page.getByRole("button", { name: "导出页面图片（ZIP）" }).click();
    await expect.poll(() => textOf(page.locator(".ms-pages")), { timeout: 30_000 }).toContain("已导出");
    expect(fs.existsSync(offered)).toBe(true);
    expect(offered.startsWith(root)).toBe(true);
    await app!.screenshot("manuscripts-export-offered-path");
  });
});

describe("a manuscript the editor cannot show", () => {
  it("refuses to save over a file that is not UTF-8 text, says why, and keeps both the file and the typed words", async () => {
    const { page, root } = await openScreen({ manuscripts: [{ name: "other", content: "# Other\n" }] });
    // "旧笔记" in GBK: the editor shows it empty.
    const gbk = Buffer.from([0xbe, 0xc9, 0xb1, 0xca, 0xbc, 0xc7]);
    const file = path.join(root, "gbk.md");
    fs.writeFileSync(file, gbk);
    await page.reload();
    await treeItem(page, /gbk\.md/).click();
    await visible(editorBox(page));
    await editorBox(page).click();
    await page.keyboard.type("新写的一行");
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await visible(page.getByText(/不是以 UTF-8 文本保存的/));
    await expect.poll(() => saveState(page).textContent()).toContain("保存失败");
    expect(fs.readFileSync(file).equals(gbk)).toBe(true);
    expect(await editorText(page)).toBe("新写的一行");
  });
});

describe("choosing in the tree", () => {
  it("leaves the user where they went when they move on before the manuscript they chose has opened", async () => {
    const { app: run, page } = await openScreen({ manuscripts: [{ name: "alpha", content: "# Alpha\n\nThe first." }] });
    await visible(treeItem(page, /alpha\.md/));
    // The file's read is held until the user is elsewhere, as on a slow disk or a busy machine.
    let release = () => {};
    const released = new Promise<void>((done) => (release = done));
    let held = () => {};
    const reading = new Promise<void>((done) => (held = done));
    await page.route("**/ipc", async (route) => {
      const call = route.request().postDataJSON() as { args?: { channel?: unknown } } | null;
      if (call?.args?.channel !== "manuscripts:read") return route.fallback();
      held();
      await released;
      return route.fallback();
    });
    await treeItem(page, /alpha\.md/).click();
    await reading;
    const nav = (name: string) => page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name, exact: true });
    await nav("知识库").click();
    await page.getByRole("heading", { level: 1, name: "知识库" }).waitFor({ timeout: 30_000 });
    const answered = page.waitForResponse((response) => (response.request().postData() ?? "").includes("manuscripts:read"));
    release();
    await answered;
    // What the page does with the answer comes a turn or two after it.
    await page.waitForTimeout(500);
    expect(decodeURIComponent(await page.evaluate(() => location.hash))).toBe("#/knowledge");
    expect(await page.getByRole("heading", { level: 1, name: "知识库" }).count()).toBe(1);
    await run.screenshot("manuscripts-left-while-opening");
    expect(run.problems()).toEqual([]);
  });

  it("opens the manuscript a double click lands on: opening the first does not push the list under the pointer", async () => {
    const { page } = await openScreen({
      manuscripts: [
        { name: "alpha", content: "# Alpha\n\nThe first." },
        { name: "beta", content: "# Beta\n\nThe second." },
      ],
    });
    await visible(treeItem(page, /alpha\.md/));
    const before = await treeItem(page, /beta\.md/).boundingBox();
    await treeItem(page, /beta\.md/).dblclick();
    await expect.poll(async () => (await textOf(page.locator(".ms-doc-title"))).toLowerCase(), { timeout: 30_000 }).toContain("beta");
    expect(await treeItem(page, /beta\.md/).getAttribute("aria-current")).toBe("true");
    expect((await treeItem(page, /beta\.md/).boundingBox())?.y).toBe(before?.y);
  });
});

describe("two windows on one manuscript", () => {
  it("refuses the later save over a changed file, shows both texts, and lets each writer keep theirs, take the other or merge", async () => {
    const { app: run, page, root } = await openScreen({ manuscripts: [{ parentPath: "drafts", name: "shared", content: "# 共享\n\n原文。" }] });
    const file = path.join(root, "drafts", "shared.md");
    // A second window of its own, open on the same manuscript before the first one saves.
    const other = await run.browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const second = await other.newPage();
      await second.goto(`${run.url}/#/manuscripts?open=drafts/shared.md`, { waitUntil: "load", timeout: 60_000 });
      await expect.poll(() => editorText(second), { timeout: 30_000 }).toBe("# 共享\n\n原文。");

      await treeItem(page, /^▸?\s*drafts/).click();
      await treeItem(page, /shared\.md/).click();
      await expect.poll(() => editorText(page)).toBe("# 共享\n\n原文。");
      await typeAtEnd(page, "第一个窗口的补充。");
      await page.getByRole("button", { name: "保存", exact: true }).click();
      await expect.poll(() => saveState(page).textContent()).toContain("已保存");
      const firstText = "# 共享\n\n原文。第一个窗口的补充。";
      expect(fs.readFileSync(file, "utf8")).toBe(firstText);

      // The second window saves over the text it opened: refused, both texts shown.
      await typeAtEnd(second, "第二个窗口的补充。");
      const secondText = "# 共享\n\n原文。第二个窗口的补充。";
      await second.getByRole("button", { name: "保存", exact: true }).click();
      const conflict = second.getByRole("alert").filter({ hasText: "这篇稿件已在别处修改" });
      await visible(conflict);
      await expect.poll(() => saveState(second).textContent()).toContain("未保存");
      expect(await textOf(second.getByTestId("conflict-mine"))).toBe(secondText);
      expect(await textOf(second.getByTestId("conflict-theirs"))).toBe(firstText);
      expect(fs.readFileSync(file, "utf8")).toBe(firstText);
      expect(await editorText(second)).toBe(secondText);
      for (const colorScheme of ["light", "dark"] as const) {
        await second.emulateMedia({ colorScheme });
        await second.screenshot({ path: path.join(resultsDir, `manuscripts-conflict-second-${colorScheme}.png`) });
      }
      await second.emulateMedia({ colorScheme: null });

      // Keep mine: saved over the version it was shown.
      await conflict.getByRole("button", { name: "保留我的版本" }).click();
      await expect.poll(() => saveState(second).textContent()).toContain("已保存");
      await gone(second.getByTestId("conflict-theirs"));
      expect(fs.readFileSync(file, "utf8")).toBe(secondText);

      // The first window, behind now, takes the other text instead of its own.
      await typeAtEnd(page, "又一句。");
      await page.getByRole("button", { name: "保存", exact: true }).click();
      await visible(page.getByRole("alert").filter({ hasText: "这篇稿件已在别处修改" }));
      expect(await textOf(page.getByTestId("conflict-theirs"))).toBe(secondText);
      await axeBothSchemes(run, "manuscripts-conflict-first");
      await page.getByRole("button", { name: "采用文件中的版本" }).click();
      await expect.poll(() => editorText(page)).toBe(secondText);
      await expect.poll(() => saveState(page).textContent()).toContain("与文件一致");
      expect(fs.readFileSync(file, "utf8")).toBe(secondText);

      // The first window saves again; the second, behind, merges by hand.
      await typeAtEnd(page, "第一个窗口再写。");
      await page.getByRole("button", { name: "保存", exact: true }).click();
      await expect.poll(() => saveState(page).textContent()).toContain("已保存");
      const thirdText = `${secondText}第一个窗口再写。`;
      await typeAtEnd(second, "第二个窗口再写。");
      await second.getByRole("button", { name: "保存", exact: true }).click();
      await visible(second.getByRole("alert").filter({ hasText: "这篇稿件已在别处修改" }));
      await second.getByRole("button", { name: "手动合并" }).click();
      await visible(second.getByRole("alert").filter({ hasText: "正在手动合并" }));
      expect(await textOf(second.getByTestId("conflict-theirs"))).toBe(thirdText);
      await typeAtEnd(second, "第一个窗口再写。");
      await second.screenshot({ path: path.join(resultsDir, "manuscripts-conflict-merging.png") });
      await second.getByRole("button", { name: "保存", exact: true }).click();
      await expect.poll(() => saveState(second).textContent()).toContain("已保存");
      await gone(second.getByTestId("conflict-theirs"));
      expect(fs.readFileSync(file, "utf8")).toBe(`${secondText}第二个窗口再写。第一个窗口再写。`);
    } finally {
      await other.close();
    }
    expect(run.problems()).toEqual([]);
  });
});

describe("the agent writing the open manuscript", () => {
  it("raises a proposal beside the streaming chat; Reject leaves the file, Accept writes it, never over a change made since", async () => {
    model = await startModelStub();
    model.fallback = { text: '{"title":"改稿"}' };
    const { page, root } = await openScreen({ model, manuscripts: [{ name: "story", content: "# Story\n\nThe old ending." }] });
    const file = path.join(root, "story.md");

    await treeItem(page, /story\.md/).click();
    await expect.poll(() => editorText(page)).toBe("# Story\n\nThe old ending.");
    await page.getByRole("button", { name: "AI 协作" }).click();
    const box = page.getByRole("textbox", { name: "消息" });
    await expect.poll(() => box.isEnabled(), { timeout: 30_000 }).toBe(true);

    const write = (content: string): ModelStub["script"] extends (...rounds: infer R) => void ? R[number] : never => ({
      toolCalls: [{ name: "Write", arguments: { path: "manuscripts://current", content } }],
    });
    // The answer after the write streams slowly, so the proposal shows while it runs.
    model.script(write("# Story\n\nA rejected ending."), { text: ["The ", "draft ", "is ", "ready."], delayMs: 400 });
    await box.fill("rewrite the ending");
    await box.press("Enter");
    const proposal = page.getByRole("region", { name: "AI 改稿提案" });
    await visible(proposal, 30_000);
    await expect.poll(() => textOf(proposal.getByLabel("改稿差异"))).toContain("A rejected ending.");
    await expect.poll(() => textOf(proposal.getByLabel("改稿差异"))).toContain("The old ending.");
    await axeBothSchemes(app!, "manuscripts-proposal");

    await proposal.getByRole("button", { name: "拒绝改稿" }).click();
    await gone(proposal);
    expect(fs.readFileSync(file, "utf8")).toBe("# Story\n\nThe old ending.");
    expect(await editorText(page)).toBe("# Story\n\nThe old ending.");
    await expect.poll(() => textOf(page.getByRole("log", { name: "对话内容" })), { timeout: 30_000 }).toContain("The draft is ready.");

    // The turn has ended when the composer offers to send again.
    await expect.poll(() => page.getByRole("button", { name: "发送" }).count(), { timeout: 30_000 }).toBe(1);
    model.script(write("# Story\n\nThe accepted ending."), { text: "Done." });
    await box.fill("try again");
    await box.press("Enter");
    await visible(proposal, 30_000);
    // Another program changes the file after the proposal was made: accepting it is
    // refused with that text shown, the file and the proposal stay.
    const elsewhere = "# Story\n\nAn ending written elsewhere.";
    fs.writeFileSync(file, elsewhere);
    await proposal.getByRole("button", { name: "接受改稿" }).click();
    await visible(page.getByRole("alert").filter({ hasText: "这篇稿件已在别处修改" }));
    expect(await textOf(page.getByTestId("conflict-theirs"))).toBe(elsewhere);
    expect(fs.readFileSync(file, "utf8")).toBe(elsewhere);
    await visible(proposal);
    // The user takes the file's text, reviews the proposal against it and accepts.
    await page.getByRole("button", { name: "采用文件中的版本" }).click();
    await expect.poll(() => editorText(page)).toBe(elsewhere);
    await expect.poll(() => textOf(proposal.getByLabel("改稿差异"))).toContain("An ending written elsewhere.");
    await proposal.getByRole("button", { name: "接受改稿" }).click();
    await gone(proposal);
    await expect.poll(() => fs.readFileSync(file, "utf8")).toBe("# Story\n\nThe accepted ending.");
    expect(await editorText(page)).toBe("# Story\n\nThe accepted ending.");
    await expect.poll(() => saveState(page).textContent()).toContain("与文件一致");
    expect(app!.problems()).toEqual([]);
  });

  it("follows the file when an accepted proposal renames an untitled draft after its heading, so the next save goes there", async () => {
    model = await startModelStub();
    model.fallback = { text: '{"title":"改稿"}' };
    const { page, root } = await openScreen({ model, manuscripts: [{ name: "Untitled", content: "还没有标题。" }] });
    await treeItem(page, /Untitled\.md/).click();
    await expect.poll(() => editorText(page)).toBe("还没有标题。");
    await page.getByRole("button", { name: "AI 协作" }).click();
    const box = page.getByRole("textbox", { name: "消息" });
    await expect.poll(() => box.isEnabled(), { timeout: 30_000 }).toBe(true);
    model.script({ toolCalls: [{ name: "Write", arguments: { path: "manuscripts://current", content: "# 旅行日记\n\n第一天。" } }] }, { text: "写好了。" });
    await box.fill("give it a title");
    await box.press("Enter");
    const proposal = page.getByRole("region", { name: "AI 改稿提案" });
    await visible(proposal, 30_000);
    await proposal.getByRole("button", { name: "接受改稿" }).click();
    await gone(proposal);
    const renamed = path.join(root, "旅行日记.md");
    await expect.poll(() => fs.existsSync(renamed), { timeout: 30_000 }).toBe(true);
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe("#/manuscripts?open=旅行日记.md");

    // The user's next words are saved into the renamed file, not into a second copy.
    await editorBox(page).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("第二天。");
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await expect.poll(() => fs.readFileSync(renamed, "utf8"), { timeout: 30_000 }).toBe("# 旅行日记\n\n第一天。第二天。");
    expect(fs.readdirSync(root).filter((name) => name.endsWith(".md")).sort()).toEqual(["旅行日记.md"]);
    expect(app!.problems()).toEqual([]);
  });
});

describe("a rich post", () => {
  it("renders its pages in the chosen theme and exports them as a ZIP of images that open", async () => {
    const body = ["# 春日散步", "", "第一段，写公园里的花。", "", "## 第二部分", "", "第二段，写湖边的风。", "", "第三段，写回家的路。"].join("\n");
    const { page, root } = await openScreen({ manuscripts: [{ name: "spring", kind: "post", title: "春日散步", content: body }] });

    await treeItem(page, /春日散步/).click();
    const pages = page.getByRole("list", { name: "页面预览" });
    await visible(pages.getByRole("img").first(), 30_000);
    // What the first page image shows at its top-left corner, as drawn on the screen.
    const corner = () =>
      pages
        .getByRole("img")
        .first()
        .evaluate(async (node) => {
          const image = node as HTMLImageElement;
          await image.decode();
          const canvas = document.createElement("canvas");
          canvas.width = image.naturalWidth;
          canvas.height = image.naturalHeight;
          const context = canvas.getContext("2d")!;
          context.drawImage(image, 0, 0);
          return Array.from(context.getImageData(4, 4, 1, 1).data.slice(0, 3)).join(",");
        });
    const before = await corner();

    await page.getByRole("combobox", { name: "主题" }).selectOption({ label: "薄荷清透" });
    await visible(page.getByRole("status").filter({ hasText: "已换用主题“薄荷清透”" }), 30_000);
    const manifest = JSON.parse(fs.readFileSync(path.join(root, "spring", "manifest.json"), "utf8")) as { richpostThemeId?: string };
    expect(manifest.richpostThemeId).toBe("crossroads-mint");
    await expect.poll(corner, { timeout: 30_000 }).not.toBe(before);

    // The page plan: a new page begins at the second part, then the pages are two.
    await page.getByText("分页方案").click();
    await page.getByRole("button", { name: "从这里另起一页：第二部分" }).click();
    await visible(page.getByRole("status").filter({ hasText: "分页方案已更新" }));
    await expect.poll(() => pages.getByRole("img").count(), { timeout: 30_000 }).toBe(2);
    const plan = JSON.parse(fs.readFileSync(path.join(root, "spring", "richpost-page-plan.json"), "utf8")) as { pages: { blockIds: string[] }[] };
    expect(plan.pages).toHaveLength(2);
    expect(plan.pages[1]!.blockIds[0]).toMatch(/^h2_/);
    await axeBothSchemes(app!, "manuscripts-richpost");

    const output = path.join(app!.home.home, "Downloads", "spring-pages");
    await page.getByRole("textbox", { name: "导出文件" }).fill(output);
    await page.getByRole("button", { name: "导出页面图片（ZIP）" }).click();
    await visible(page.getByRole("status").filter({ hasText: "已导出" }), 60_000);

    const entries = readImageArchive(`${output}.zip`);
    expect(entries.map((entry) => entry.name)).toEqual(["01-page-1.png", "02-page-2.png"]);
    for (const entry of entries) {
      expect(entry).toMatchObject({ format: "png", width: 1080, height: 1440 });
      expect(entry.distinctBytes).toBeGreaterThan(16);
    }
    expect(fs.existsSync(path.join(root, "spring", "previews", "card-first-page.png"))).toBe(true);
    expect(app!.problems()).toEqual([]);
  });

  it("applies pages arranged in one window over a plan another window changed only on the user's word", async () => {
    const body = ["# 春日散步", "", "第一段，写公园里的花。", "", "## 第二部分", "", "第二段，写湖边的风。", "", "第三段，写回家的路。"].join("\n");
    const { app: run, page, root } = await openScreen({ manuscripts: [{ name: "spring", kind: "post", title: "春日散步", content: body }] });
    const planFile = path.join(root, "spring", "richpost-page-plan.json");
    const storedPages = () => (JSON.parse(fs.readFileSync(planFile, "utf8")) as { pages: { blockIds: string[] }[] }).pages;
    const other = await run.browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const second = await other.newPage();
      await second.goto(`${run.url}/#/manuscripts?open=spring`, { waitUntil: "load", timeout: 60_000 });
      await treeItem(page, /春日散步/).click();
      for (const view of [page, second]) {
        await visible(view.getByRole("list", { name: "页面预览" }).getByRole("img").first(), 60_000);
        await view.getByText("分页方案").click();
      }

      // The second window lays the post out again, as its first render of a post does:
      // the plan file is written anew with the pages both windows show. That is no change
      // of the other's to keep, so the first window's split is not refused.
      const laidOutBefore = fs.readFileSync(planFile, "utf8");
      await second.getByRole("button", { name: "重新排版" }).click();
      await expect.poll(() => fs.readFileSync(planFile, "utf8"), { timeout: 60_000 }).not.toBe(laidOutBefore);
      await visible(second.getByRole("status").filter({ hasText: "页面已更新" }), 60_000);

      // The split is judged by the stored plan: the notice that says so can be replaced by
      // the next step's before a loaded machine shows it.
      await page.getByRole("button", { name: "从这里另起一页：第二部分" }).click();
      await expect.poll(() => storedPages().length, { timeout: 60_000 }).toBe(2);
      expect(await page.getByRole("status").filter({ hasText: "分页已在别处改过" }).count()).toBe(0);
      await expect.poll(() => page.getByRole("list", { name: "页面预览" }).getByRole("img").count(), { timeout: 60_000 }).toBe(2);

      // The second window still shows one page: its split is not applied over the first's.
      await second.getByRole("button", { name: "从这里另起一页：第三段，写回家的路。" }).click();
      const refused = second.getByRole("status").filter({ hasText: "分页已在别处改过" });
      await visible(refused);
      expect(storedPages()[1]!.blockIds[0]).toMatch(/^h2_/);
      await second.screenshot({ path: path.join(resultsDir, "manuscripts-plan-conflict.png") });
      await refused.getByRole("button", { name: "仍用我的分页" }).click();
      await visible(second.getByRole("status").filter({ hasText: "分页方案已更新" }));
      await expect.poll(() => storedPages().map((stored) => stored.blockIds.length)).toEqual([4, 1]);

      // The first window, behind now, takes the stored pages instead of its next split.
      await page.getByRole("button", { name: "与下一页合并：第 1 页" }).click();
      await visible(page.getByRole("status").filter({ hasText: "分页已在别处改过" }));
      await page.getByRole("button", { name: "采用现在的分页" }).click();
      await expect.poll(() => page.getByRole("list", { name: "页面预览" }).getByRole("img").count(), { timeout: 30_000 }).toBe(2);
      await gone(page.getByRole("button", { name: "采用现在的分页" }));
      expect(storedPages().map((stored) => stored.blockIds.length)).toEqual([4, 1]);
    } finally {
      await other.close();
    }
    expect(run.problems()).toEqual([]);
  });

  it("takes an attachment and keeps a version of its text for one platform, never over another window's save", async () => {
    const { page, root } = await openScreen({ manuscripts: [{ name: "notes", kind: "post", title: "随记", content: "# 随记\n\n正文。" }] });
    const picture = path.join(app!.home.home, "Pictures", "cover.png");
    fs.mkdirSync(path.dirname(picture), { recursive: true });
    fs.writeFileSync(picture, Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64"));

    await treeItem(page, /随记/).click();
    await page.getByRole("button", { name: "附件与版本" }).click();
    await page.getByRole("textbox", { name: "这台电脑上的文件路径" }).fill(picture);
    await page.getByRole("button", { name: "添加附件" }).click();
    await visible(page.getByRole("list", { name: "附件列表" }).getByRole("listitem"));
    const assets = JSON.parse(fs.readFileSync(path.join(root, "notes", "assets.json"), "utf8")) as unknown;
    expect(JSON.stringify(assets)).toContain("media-");

    await page.getByRole("textbox", { name: "平台", exact: true }).fill("Little Red Book");
    await page.getByRole("button", { name: "打开版本" }).click();
    await page.getByRole("textbox", { name: /版本正文/ }).fill("给这个平台的短版本。");
    await page.getByRole("button", { name: "保存版本" }).click();
    await visible(page.getByRole("status").filter({ hasText: "已保存 little-red-book 版本" }));
    expect(fs.readFileSync(path.join(root, "notes", "variants", "little-red-book.md"), "utf8")).toBe("给这个平台的短版本。");
    await visible(page.getByRole("list", { name: "已有的平台版本" }).getByRole("button", { name: "little-red-book" }));
    // Its state reads in the page's words, not as the back end's code.
    expect(await page.getByRole("list", { name: "已有的平台版本" }).getByRole("listitem").allInnerTexts()).toEqual([expect.stringMatching(/^little-red-book\s*草稿$/)]);
    await axeBothSchemes(app!, "manuscripts-package");

    // A second window, open on the platform's text before this save, saves its own text:
    // refused with the saved text beside it, and kept when the user says so.
    const other = await app!.browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const second = await other.newPage();
      await second.goto(`${app!.url}/#/manuscripts?open=notes`, { waitUntil: "load", timeout: 60_000 });
      await second.getByRole("button", { name: "附件与版本" }).click();
      await second.getByRole("textbox", { name: "平台", exact: true }).fill("little-red-book");
      await second.getByRole("button", { name: "打开版本" }).click();
      await expect.poll(() => second.getByRole("textbox", { name: /版本正文/ }).inputValue()).toBe("给这个平台的短版本。");
      await page.getByRole("textbox", { name: /版本正文/ }).fill("第一个窗口改过的版本。");
      await page.getByRole("button", { name: "保存版本" }).click();
      await expect.poll(() => fs.readFileSync(path.join(root, "notes", "variants", "little-red-book.md"), "utf8")).toBe("第一个窗口改过的版本。");

      await second.getByRole("textbox", { name: /版本正文/ }).fill("第二个窗口的版本。");
      await second.getByRole("button", { name: "保存版本" }).click();
      await visible(second.getByRole("alert").filter({ hasText: "已在别处修改" }));
      expect(await textOf(second.getByTestId("conflict-theirs"))).toBe("第一个窗口改过的版本。");
      expect(fs.readFileSync(path.join(root, "notes", "variants", "little-red-book.md"), "utf8")).toBe("第一个窗口改过的版本。");
      await second.getByRole("button", { name: "保留我的版本" }).click();
      await visible(second.getByRole("status").filter({ hasText: "已保存 little-red-book 版本" }));
      await gone(second.getByTestId("conflict-theirs"));
      expect(fs.readFileSync(path.join(root, "notes", "variants", "little-red-book.md"), "utf8")).toBe("第二个窗口的版本。");
    } finally {
      await other.close();
    }
    expect(app!.problems()).toEqual([]);
  });

  // Typed for one platform and not saved yet: a look at another platform's version or at
  // another screen keeps it, still marked unsaved, and the file keeps the saved text.
  const leaving: [string, (page: Page) => Promise<void>][] = [
    [
      "another platform's version is opened",
      async (page) => {
        const versions = page.getByRole("list", { name: "已有的平台版本" });
        await versions.getByRole("button", { name: "weibo" }).click();
        await expect.poll(() => page.getByRole("textbox", { name: /版本正文/ }).inputValue()).toBe("微博的版本。");
        await versions.getByRole("button", { name: "xhs" }).click();
      },
    ],
    [
      "another screen is looked at",
      async (page) => {
        const nav = page.getByRole("navigation").first();
        await nav.getByRole("link", { name: "工作台", exact: true }).click();
        await gone(page.locator(".ms-tree"));
        await nav.getByRole("link", { name: "稿件", exact: true }).click();
        await visible(page.locator(".ms-tree"));
        // Coming back may show the post closed: the creator opens it and its version again.
        if ((await page.getByRole("textbox", { name: /版本正文/ }).count()) === 0) {
          if ((await page.getByRole("button", { name: "附件与版本" }).count()) === 0) await treeItem(page, /随记/).click();
          const side = page.getByRole("button", { name: "附件与版本" });
          await visible(side);
          if ((await side.getAttribute("aria-pressed")) !== "true") await side.click();
          await page.getByRole("list", { name: "已有的平台版本" }).getByRole("button", { name: "xhs" }).click();
        }
      },
    ],
  ];
  for (const [name, leave] of leaving) {
    it(`keeps a platform version's unsaved text when ${name}`, async () => {
      const { page, root } = await openScreen({ manuscripts: [{ name: "notes", kind: "post", title: "随记", content: "# 随记\n\n正文。" }] });
      await treeItem(page, /随记/).click();
      await page.getByRole("button", { name: "附件与版本" }).click();
      const box = page.getByRole("textbox", { name: /版本正文/ });
      for (const [platform, text] of [["weibo", "微博的版本。"], ["xhs", "小红书的第一稿。"]] as const) {
        await page.getByRole("textbox", { name: "平台", exact: true }).fill(platform);
        await page.getByRole("button", { name: "打开版本" }).click();
        await visible(page.getByText(`${platform} 版本正文`));
        await box.fill(text);
        await page.getByRole("button", { name: "保存版本" }).click();
        await visible(page.getByRole("status").filter({ hasText: `已保存 ${platform} 版本` }));
      }
      const unsaved = page.locator(".ms-variant").getByText("未保存", { exact: true });
      expect(await unsaved.count()).toBe(0);
      await box.fill("小红书的第一稿，又想到一句。");

      await leave(page);
      await visible(page.getByText("xhs 版本正文"));
      await expect.poll(() => box.inputValue()).toBe("小红书的第一稿，又想到一句。");
      await visible(unsaved);
      await app!.screenshot(`manuscripts-variant-kept-${name.split(" ").slice(0, 2).join("-")}`);
      expect(fs.readFileSync(path.join(root, "notes", "variants", "xhs.md"), "utf8")).toBe("小红书的第一稿。");

      // Saved, it is no longer a draft: the box shows the file's text with no mark.
      await page.getByRole("button", { name: "保存版本" }).click();
      await visible(page.getByRole("status").filter({ hasText: "已保存 xhs 版本" }));
      await gone(unsaved);
      expect(fs.readFileSync(path.join(root, "notes", "variants", "xhs.md"), "utf8")).toBe("小红书的第一稿，又想到一句。");
      expect(app!.problems()).toEqual([]);
    });
  }
});

describe("a rich post's pages as the creator arranged them", () => {
  it("stay as arranged through a change of theme and a new layout, on screen and on disk", async () => {
    const body = ["# 春日散步", "", "第一段，写公园里的花。", "", "## 第二部分", "", "第二段，写湖边的风。", "", "第三段，写回家的路。"].join("\n");
    const { page, root } = await openScreen({ manuscripts: [{ name: "spring", kind: "post", title: "春日散步", content: body }] });
    const planFile = path.join(root, "spring", "richpost-page-plan.json");
    const stored = () => (JSON.parse(fs.readFileSync(planFile, "utf8")) as { pages: { blockIds: string[] }[] }).pages;
    await treeItem(page, /春日散步/).click();
    const pages = page.getByRole("list", { name: "页面预览" });
    await visible(pages.getByRole("img").first(), 30_000);
    expect(stored()).toHaveLength(1);
    await page.getByText("分页方案").click();
    await page.getByRole("button", { name: "从这里另起一页：第二部分" }).click();
    await visible(page.getByRole("status").filter({ hasText: "分页方案已更新" }));
    await expect.poll(() => pages.getByRole("img").count(), { timeout: 30_000 }).toBe(2);
    const arranged = stored().map((one) => one.blockIds);

    for (const [act, done] of [
      [() => page.getByRole("combobox", { name: "主题" }).selectOption({ label: "薄荷清透" }), "已换用主题“薄荷清透”"],
      [() => page.getByRole("button", { name: "重新排版" }).click(), "页面已更新"],
    ] as const) {
      await act();
      await visible(page.getByRole("status").filter({ hasText: done }), 30_000);
      await expect.poll(() => page.getByRole("status").filter({ hasText: /^共 \d+ 页$/ }).textContent(), { timeout: 30_000 }).toBe("共 2 页");
      expect(stored().map((one) => one.blockIds)).toEqual(arranged);
    }
    await app!.screenshot("manuscripts-richpost-arranged-kept");
    const manifest = JSON.parse(fs.readFileSync(path.join(root, "spring", "manifest.json"), "utf8")) as { richpostThemeId?: string };
    expect(manifest.richpostThemeId).toBe("crossroads-mint");
    // A reload shows the same two pages.
    await app!.reload();
    await treeItem(page, /春日散步/).click();
    await expect.poll(() => page.getByRole("list", { name: "页面预览" }).getByRole("img").count(), { timeout: 30_000 }).toBe(2);
    expect(app!.problems()).toEqual([]);
  });
});
