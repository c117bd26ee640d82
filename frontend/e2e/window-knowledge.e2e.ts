// A knowledge search in the real desktop window (vantor-desktop --automation under a
// virtual display, driven through WebKitWebDriver): the hit of a word on a PDF's second
// page opens its citation on that page.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { waitForIndex } from "./harness/knowledge-app";
import { writeKnowledgeFolder } from "./harness/knowledge-files";
import { byRole, css, openWindow, xpath } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window test");

describe.skipIf(missing !== undefined)("knowledge search in the window", () => {
  it("finds a word on a PDF's second page and cites that page", async () => {
    // The folder is added and indexed before the window opens, by the same program on the
    // same home; the window then finds it as a user who added it yesterday would.
    const home = (held.home = createTempHome());
    const workspace = path.join(home.home, "Documents", "Vantor", "ws");
    fs.mkdirSync(workspace, { recursive: true });
    const docs = writeKnowledgeFolder(path.join(home.root, "docs")).root;
    const seeding = await startBackend({ home });
    await seeding.invoke("db:save-settings", { workspace_dir: workspace });
    await seeding.invoke("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath: docs, name: "docs" });
    await waitForIndex(seeding);
    await seeding.stop();

    const win = (held.win = await openWindow({ home }));
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-knowledge-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win.log()}`);
    };
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="知识库"]'), 60_000));
      await session.find(css('[role="tablist"]'), 30_000);
      await session.findByText("docs", 30_000);
    } catch (error) {
      await failWith("open", error);
    }

    try {
      const box = await session.find(xpath('//label[normalize-space(.)="搜索内容"]/following-sibling::input'));
      await session.sendKeys(box, "betapage");
      // The index may still be checked after the start: search again until it answers.
      await session.waitFor(async () => {
        await session.click(await session.findOne(byRole("button", "搜索")));
        const hits = await session.findAll(css(".knowledge-hit"));
        return hits.length > 0 ? hits : undefined;
      }, 60_000, "a hit of betapage");
      const hit = await session.findOne(css(".knowledge-hit"));
      expect(await session.text(await session.findOne(css(".knowledge-hit__file")))).toBe("report.pdf");
      expect(await session.text(await session.findOne(css(".knowledge-hit__place")))).toBe("第 2 页");
      await session.click(hit);
      const quote = await session.find(css(".knowledge-citation__quote"), 30_000);
      await session.waitFor(async () => (await session.text(quote)).includes("betapage") || undefined, 30_000, "the quoted text");
      expect(await session.text(quote)).toBe("The second page holds betapage figures for the lighthouse.");
      expect(await session.text(await session.findOne(css("[data-place]")))).toBe("第 2 页");
    } catch (error) {
      await failWith("search", error);
    }
    const shot = await session.screenshot("window-knowledge-citation");
    console.log(`the citation in the real window: ${shot}`);

    // The source's files below its search make the screen longer than the window: the
    // screen's own area scrolls, the window itself never does.
    try {
      await session.click(await session.findOne(xpath('//*[@aria-label="素材"]//button[starts-with(normalize-space(.), "docs")]')));
      await session.findByText("budget.xlsx", 30_000);
      const overflow = await session.execute<number[]>(
        `const main = document.querySelector("main#main");
         window.scrollTo(0, 10000);
         return [main.scrollHeight - main.clientHeight > 0 ? 1 : 0, window.scrollY, document.documentElement.scrollHeight - window.innerHeight];`,
      );
      expect(overflow).toEqual([1, 0, 0]);
    } catch (error) {
      await failWith("window scroll", error);
    }
    await session.execute(`const main = document.querySelector("main#main"); main.scrollTo(0, main.scrollHeight); return true;`);
    console.log(`the long screen scrolled to its end: ${await session.screenshot("window-knowledge-scrolled-to-the-end")}`);
  });

  it("open on the knowledge screen, shows every note and folder added at once beside it, with no reload", async () => {
    const home = (held.home = createTempHome());
    const workspace = path.join(home.home, "Documents", "Vantor", "ws");
    fs.mkdirSync(workspace, { recursive: true });
    const seeding = await startBackend({ home });
    await seeding.invoke("db:save-settings", { workspace_dir: workspace });
    await seeding.stop();
    const notes = ["选题一：清晨的菜市场", "选题二：旧书店", "选题三：夜跑路线", "选题四：雨天咖啡"];
    const folders = ["海边", "山里", "城里"].map((name, at) => {
      const root = path.join(home.root, `folder-${at}`);
      fs.mkdirSync(root);
      fs.writeFileSync(path.join(root, "page.md"), `# ${name}\n\nfolder${at}marker text\n`);
      return { name, root };
    });

    const win = (held.win = await openWindow({ home }));
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-knowledge-aside-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win.log()}`);
    };
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="知识库"]'), 60_000));
      await session.find(xpath('//*[contains(text(), "知识库还是空的")]'), 30_000);
      await session.execute("window.knowledgeMark = 1; return true;");
      // Made all at once in the window's own program, as another window, the browser
      // plug-in or the assistant would: each change's events come while the screen is
      // still reading the last ones.
      await session.execute(
        `const [notes, folders] = arguments;
         const call = (channel, payload) => window.__VANTOR_IPC__.invoke("ipc_invoke", { channel, payload });
         return Promise.all([
           ...notes.map((title) => call("knowledge:ingest-entry", { kind: "text-note", source: { appId: "manual" }, content: { title, text: title } })),
           ...folders.map((folder) => call("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath: folder.root, name: folder.name })),
         ]).then(() => true);`,
        [notes, folders],
      );
      const everything = [...notes, ...folders.map((folder) => folder.name)].sort();
      const titles = async () => {
        const rows = await session.findAll(css('[aria-label="素材"] .knowledge-row__title'));
        // Rows scrolled out of the list's view have no visible text: their text content is read.
        return (await Promise.all(rows.map((row) => session.property(row, "textContent")))).map((text) => String(text).trim()).sort();
      };
      await session.waitFor(async () => (JSON.stringify(await titles()) === JSON.stringify(everything)) || undefined, 60_000, "every note and folder in the list");
      const offered = async () => {
        const options = await session.findAll(xpath('//select[@id=//label[normalize-space(.)="范围"]/@for]/option'));
        return (await Promise.all(options.map((option) => session.property(option, "textContent")))).map(String).slice(1).sort();
      };
      const names = folders.map((folder) => folder.name).sort();
      await session.waitFor(async () => (JSON.stringify(await offered()) === JSON.stringify(names)) || undefined, 60_000, "every folder among the search's sources");
      expect(await session.execute<number | undefined>("return window.knowledgeMark;")).toBe(1);
    } catch (error) {
      await failWith("added", error);
    }
    const shot = await session.screenshot("window-knowledge-added-aside");
    console.log(`the knowledge screen after the additions, in the real window: ${shot}`);
  });
  it("quotes a price's whole sentence, not up to its decimal point, into the manuscript", async () => {
    const home = (held.home = createTempHome());
    const workspace = path.join(home.home, "Documents", "Vantor", "ws");
    fs.mkdirSync(workspace, { recursive: true });
    const docs = path.join(home.root, "prices");
    fs.mkdirSync(docs, { recursive: true });
    fs.writeFileSync(path.join(docs, "prices.md"), "# 价格\n\n售价 3.5 万元。另付运费。\n");
    const seeding = await startBackend({ home });
    await seeding.invoke("db:save-settings", { workspace_dir: workspace });
    await seeding.invoke("manuscripts:create-file", { parentPath: "", name: "essay.md", content: "# 海边\n\n第一段。" });
    await seeding.invoke("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath: docs, name: "prices" });
    await waitForIndex(seeding);
    await seeding.stop();
    const essay = path.join(workspace, "manuscripts", "essay.md");

    const win = (held.win = await openWindow({ home }));
    const { session } = win;
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="稿件"]'), 60_000));
      await session.click(await session.find(css('button[data-path="essay.md"]'), 30_000));
      await session.find(xpath('//*[contains(@class,"cm-line") and normalize-space(.)="第一段。"]'), 30_000);
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="知识库"]')));
      const box = await session.find(xpath('//label[normalize-space(.)="搜索内容"]/following-sibling::input'), 30_000);
      await session.sendKeys(box, "售价");
      await session.waitFor(async () => {
        await session.click(await session.findOne(byRole("button", "搜索")));
        const hits = await session.findAll(css(".knowledge-hit"));
        return hits.length > 0 ? hits : undefined;
      }, 60_000, "a hit of 售价");
      await session.click(await session.findOne(css(".knowledge-hit")));
      const quote = await session.find(css(".knowledge-citation__quote"), 30_000);
      await session.waitFor(async () => (await session.text(quote)).includes("售价") || undefined, 30_000, "the quoted text");
      expect(await session.text(quote)).toBe("售价 3.5 万元。");
      await session.click(await session.find(xpath('//*[contains(@class,"knowledge-citation")]//button[normalize-space(.)="引用到稿件"]')));
      await session.waitFor(async () => (fs.existsSync(essay) && fs.readFileSync(essay, "utf8").includes("> 售价")) || undefined, 30_000, "the quote in the file");
      expect(fs.readFileSync(essay, "utf8")).toContain("> 售价 3.5 万元。\n>\n> — 出处：");
    } catch (error) {
      await session.screenshot("window-knowledge-failed-sentence").catch(() => "");
      throw new Error(`sentence quote: ${String(error)}\n${win.log()}`);
    }
    console.log(`the whole sentence quoted, in the real window: ${await session.screenshot("window-knowledge-sentence-quoted")}`);
  });
});
