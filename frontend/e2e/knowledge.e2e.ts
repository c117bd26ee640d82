// The knowledge screen as a user drives it: the built page in Chromium against the real
// back end, with real documents made by the test.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import type { Page, Request } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, type AppRun } from "./harness";
import { openKnowledge, waitForIndex } from "./harness/knowledge-app";
import { writeKnowledgeFolder } from "./harness/knowledge-files";

afterAll(closeBrowser);

const list = (page: Page) => page.getByRole("list", { name: "素材", exact: true });
const rowTitles = async (page: Page) => (await list(page).locator(".knowledge-row__title").allTextContents()).map((text) => text.trim());
const count = (page: Page, which: string) => page.locator(`[data-count="${which}"]`).textContent();

// Every value a dashboard count showed, in order, recorded in the page on each change.
async function recordCounts(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __counts: string[] }).__counts = seen;
    const check = () => {
      const text = ["indexed", "total", "failed"].map((name) => document.querySelector(`[data-count="${name}"]`)?.textContent ?? "-").join("/");
      if (seen[seen.length - 1] !== text) seen.push(text);
    };
    new MutationObserver(check).observe(document.body, { subtree: true, childList: true, characterData: true });
    check();
  });
}
const counts = (page: Page) => page.evaluate(() => (window as unknown as { __counts: string[] }).__counts);

async function search(page: Page, query: string): Promise<void> {
  const form = page.getByRole("search").filter({ has: page.getByRole("button", { name: "搜索", exact: true }) });
  await form.getByRole("searchbox", { name: "搜索内容" }).fill(query);
  await form.getByRole("button", { name: "搜索", exact: true }).click();
  await expect.poll(() => page.getByRole("status").filter({ hasText: query }).count(), { timeout: 30_000 }).toBeGreaterThan(0);
}

describe("a folder of documents", () => {
  let app: AppRun;
  let docs: string;
  beforeAll(async () => {
    ({ app } = await openKnowledge());
    docs = writeKnowledgeFolder(path.join(app.home.root, "docs")).root;
  });
  afterAll(async () => {
    await app?.close();
  });

  it("is ingested: the list fills, the dashboard counts move, the damaged file is listed with its reason", async () => {
    const { page } = app;
    await expect.poll(() => page.getByText("知识库还是空的").count(), { timeout: 30_000 }).toBe(1);
    await recordCounts(page);
    await page.getByRole("button", { name: "按路径添加文件夹" }).click();
    await page.getByRole("textbox", { name: "文件夹路径" }).fill(docs);
    await page.getByRole("button", { name: "添加", exact: true }).click();

    await expect.poll(() => rowTitles(page), { timeout: 30_000 }).toEqual(["docs"]);
    await expect.poll(() => count(page, "total"), { timeout: 60_000 }).toBe("5");
    await expect.poll(() => count(page, "indexed"), { timeout: 60_000 }).toBe("4");
    await expect.poll(() => count(page, "failed"), { timeout: 60_000 }).toBe("1");
    const failed = page.getByRole("list", { name: "未能索引的文件" });
    await expect.poll(() => failed.textContent(), { timeout: 30_000 }).toContain("broken.docx");
    expect(await failed.textContent()).toContain("Not a zip archive");
    expect(await failed.getByRole("listitem").count()).toBe(1);
    // The counts went from the empty index to the built one, each step drawn from an event.
    const shown = await counts(page);
    expect(shown[0]).toBe("0/0/0");
    expect(shown[shown.length - 1]).toBe("4/5/1");
    await expect.poll(() => page.locator("#knowledge-index-status").textContent()).toBe("部分失败");
    await app.screenshot("knowledge-ingested");

    // A folder added elsewhere (another window, the assistant) shows without a reload.
    const more = path.join(app.home.root, "more");
    fs.mkdirSync(more);
    fs.writeFileSync(path.join(more, "extra.md"), "# Extra\n\nextramarker text\n");
    await app.backend.invoke("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath: more });
    await expect.poll(() => rowTitles(page), { timeout: 30_000 }).toHaveLength(2);
    await expect.poll(() => count(page, "total"), { timeout: 60_000 }).toBe("6");

    // A rebuild of the text index is scheduled at once and asks nothing more.
    await page.getByRole("button", { name: "重建索引" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "重建文本索引" }).click();
    await expect.poll(() => page.getByText("已安排重建，进度见索引状态").count(), { timeout: 30_000 }).toBe(1);
    await expect.poll(() => page.locator("#knowledge-index-status").textContent(), { timeout: 60_000 }).not.toBe("索引中");
    expect(app.problems()).toEqual([]);
  });

  it("finds every readable document, and a PDF hit opens its citation on the right page", async () => {
    const { page } = app;
    const hits = page.getByRole("list", { name: "搜索结果" });
    const cases: [string, string, string][] = [
      ["betapage", "report.pdf", "第 2 页"],
      ["alphapage", "report.pdf", "第 1 页"],
      ["docxmarker", "memo.docx", "第 1–2 行"],
      ["sheettwomarker", "budget.xlsx", "工作表“Extra”"],
      ["mdmarker", "notes.md", "第 3 行"],
    ];
    for (const [query, file, place] of cases) {
      await search(page, query);
      const hit = hits.getByRole("button").first();
      expect(await hit.locator(".knowledge-hit__file").textContent(), query).toBe(file);
      expect(await hit.locator(".knowledge-hit__place").textContent(), query).toBe(place);
    }

    await search(page, "betapage");
    await hits.getByRole("button").first().click();
    const citation = page.getByRole("region", { name: "引用" });
    await expect.poll(() => citation.locator("blockquote").textContent(), { timeout: 30_000 }).toBe(
      "The second page holds betapage figures for the lighthouse.",
    );
    expect(await citation.locator("[data-place]").textContent()).toBe("第 2 页");
    expect(await citation.locator(".knowledge-citation__file").textContent()).toBe("report.pdf");
    await app.screenshot("knowledge-citation");

    // The damaged file gives nothing, and an unknown word says so.
    await search(page, "pretending");
    expect(await hits.getByRole("listitem").count()).toBe(0);

    // The search box keeps its query while the user looks at another screen.
    const nav = page.getByRole("navigation", { name: "主导航" });
    await nav.getByRole("link", { name: "工作台", exact: true }).click();
    await page.locator("main .knowledge-search").waitFor({ state: "detached" });
    await nav.getByRole("link", { name: "知识库", exact: true }).click();
    expect(await page.getByRole("searchbox", { name: "搜索内容" }).inputValue()).toBe("pretending");
    expect(app.problems()).toEqual([]);
  });

  it("words a refused search in the language chosen after the refusal", async () => {
    const { page } = app;
    const card = page.locator(".knowledge-search");
    await card.getByRole("searchbox", { name: "搜索内容" }).fill("");
    await card.getByRole("button", { name: "搜索", exact: true }).click();
    await expect.poll(() => card.getByRole("alert").textContent()).toBe("请输入要搜索的内容");
    await page.getByLabel("界面语言").selectOption("en");
    await expect.poll(() => card.getByRole("heading").first().textContent()).toBe("Search");
    await expect.poll(() => card.getByRole("alert").textContent()).toBe("Enter what to search for");
    await app.screenshot("knowledge-search-refused-en");
    await page.getByLabel("Language").selectOption("zh-CN");
    await expect.poll(() => card.getByRole("alert").textContent()).toBe("请输入要搜索的内容");
  });

  it("has no serious accessibility violation, in light and in dark", async () => {
    const { page } = app;
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.getByRole("button", { name: /^docs 素材来源/ }).click();
      await expect.poll(() => page.getByRole("region", { name: "docs" }).textContent(), { timeout: 30_000 }).toContain("broken.docx");
      await app.screenshot(`knowledge-${scheme}`, { fullPage: true });
      expect(app.describeAxe(await app.axe()), scheme).toEqual([]);
    }
    await page.emulateMedia({ colorScheme: "light" });
  });

  it("keeps the window in place when the screen is longer than it: only the screen's own area scrolls", async () => {
    const { page } = app;
    await page.getByRole("button", { name: /^docs 素材来源/ }).click();
    await expect.poll(() => page.getByRole("region", { name: "docs" }).textContent(), { timeout: 30_000 }).toContain("broken.docx");
    const main = page.locator("main#main");
    expect(await main.evaluate((element) => element.scrollHeight > element.clientHeight)).toBe(true);
    // The wheel over the navigation, then the keys that scroll a page.
    const nav = await page.getByRole("navigation").first().boundingBox();
    await page.mouse.move(nav!.x + nav!.width / 2, nav!.y + nav!.height - 20);
    await page.mouse.wheel(0, 2000);
    await page.keyboard.press("End");
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => [window.scrollY, document.documentElement.scrollHeight - window.innerHeight])).toEqual([0, 0]);
    expect((await page.getByRole("banner").boundingBox())?.y).toBe(0);
    await main.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await app.screenshot("knowledge-scrolled-to-the-end");
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
  });

  it("adds single files by their paths, refusing a path that is not absolute", async () => {
    const { page } = app;
    const loose = path.join(app.home.root, "loose");
    fs.mkdirSync(loose);
    fs.writeFileSync(path.join(loose, "single.md"), "# Single\n\nsinglemarker line\n");
    await page.getByRole("button", { name: "按路径添加文件", exact: true }).click();
    const box = page.getByRole("textbox", { name: "文件路径（每行一个）" });
    await box.fill("relative/single.md");
    await page.getByRole("button", { name: "添加", exact: true }).click();
    await expect.poll(() => page.getByRole("dialog").textContent()).toContain("请输入以 / 开头的完整路径");
    await box.fill(`${path.join(loose, "single.md")}\n`);
    await page.getByRole("button", { name: "添加", exact: true }).click();
    await expect.poll(() => rowTitles(page), { timeout: 30_000 }).toHaveLength(3);
    // The search covers the sources it offers: the new one is offered once it is read again.
    await expect.poll(() => page.getByRole("combobox", { name: "范围" }).locator("option").count(), { timeout: 30_000 }).toBe(4);
    await search(page, "singlemarker");
    // The copy in the workspace carries the time of the import before the file's name;
    // the hit names the file by its own name.
    const files = await page.getByRole("list", { name: "搜索结果" }).locator(".knowledge-hit__file").allTextContents();
    expect(files).toEqual(["single.md"]);
    expect(await rowTitles(page)).toHaveLength(3);

    // The list's filter reads the documents' text too: only the source holding the word stays.
    const filter = page.getByRole("search", { name: "筛选素材" });
    await filter.getByRole("searchbox", { name: "按内容或标题筛选" }).fill("singlemarker");
    await filter.getByRole("button", { name: "筛选" }).click();
    await expect.poll(() => rowTitles(page), { timeout: 30_000 }).toEqual(["导入的文件"]);
    await filter.getByRole("searchbox", { name: "按内容或标题筛选" }).fill("");
    await filter.getByRole("button", { name: "筛选" }).click();
    await expect.poll(() => rowTitles(page), { timeout: 30_000 }).toHaveLength(3);
    expect(app.problems()).toEqual([]);
  });

  it("keeps a note's hostile text as text, and removes a source", async () => {
    const { page } = app;
    await page.getByRole("button", { name: "新建笔记" }).click();
    await page.getByRole("textbox", { name: "标题" }).fill("<b>loud</b> note");
    await page.getByRole("textbox", { name: "内容" }).fill('notemarker <img src="/asset?path=/etc/passwd" onerror="window.__pwned=1"> done');
    await page.getByRole("button", { name: "保存笔记" }).click();
    await expect.poll(() => rowTitles(page), { timeout: 30_000 }).toContain("<b>loud</b> note");
    await page.getByRole("button", { name: /^<b>loud<\/b> note/ }).click();
    const detail = page.getByRole("region", { name: "<b>loud</b> note" });
    await expect.poll(() => detail.textContent(), { timeout: 30_000 }).toContain('<img src="/asset?path=/etc/passwd"');
    expect(await detail.locator("img, b").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();

    await page.getByRole("button", { name: "删除“docs”" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "确认删除" }).click();
    await expect.poll(() => rowTitles(page), { timeout: 30_000 }).not.toContain("docs");
    const sources = (await app.backend.invoke("knowledge:docs:list", {})) as { rootPath: string }[];
    expect(sources.map((source) => source.rootPath)).not.toContain(docs);
    // The files themselves stay where they were.
    expect(fs.existsSync(path.join(docs, "report.pdf"))).toBe(true);
    await app.screenshot("knowledge-after-delete");
    expect(app.problems()).toEqual([]);
  });
});

describe("notes saved in older encodings", () => {
  it("are found by their Chinese words, and a file no encoding reads is listed with its reason in the page's language", async () => {
    const { app } = await openKnowledge();
    try {
      const { page } = app;
      const folder = path.join(app.home.root, "old-notes");
      fs.mkdirSync(folder);
      // As older editors saved them: GBK, and UTF-16 with its byte order mark.
      fs.writeFileSync(path.join(folder, "travel.md"), execFileSync("iconv", ["-f", "UTF-8", "-t", "GBK"], { input: "# 旅行笔记\n\n今天去了西湖，湖边的柳树很美。\n" }));
      fs.writeFileSync(path.join(folder, "script.txt"), Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from("视频脚本：城市夜景的开场\n", "utf16le")]));
      fs.writeFileSync(path.join(folder, "broken.md"), Buffer.from(Array.from({ length: 2048 }, (_, i) => (i * 37) % 256)));
      await page.getByRole("button", { name: "按路径添加文件夹" }).click();
      await page.getByRole("textbox", { name: "文件夹路径" }).fill(folder);
      await page.getByRole("button", { name: "添加", exact: true }).click();
      await expect.poll(() => count(page, "total"), { timeout: 60_000 }).toBe("3");
      await expect.poll(() => count(page, "indexed"), { timeout: 60_000 }).toBe("2");
      await expect.poll(() => count(page, "failed"), { timeout: 60_000 }).toBe("1");
      const failed = page.getByRole("list", { name: "未能索引的文件" });
      await expect.poll(() => failed.textContent(), { timeout: 30_000 }).toContain("broken.md");
      expect(await failed.getByRole("listitem").count()).toBe(1);
      // Found by its place, not by the list's name, which follows the language.
      const reason = page.locator(".knowledge-dashboard__failed .knowledge-dashboard__reason");
      expect(await reason.textContent()).toContain("无法识别这个文本文件的编码");

      const hits = page.getByRole("list", { name: "搜索结果" });
      for (const [query, file] of [
        ["西湖", "travel.md"],
        ["城市夜景", "script.txt"],
      ]) {
        await search(page, query);
        expect(await hits.getByRole("button").first().locator(".knowledge-hit__file").textContent(), query).toBe(file);
      }
      await app.screenshot("knowledge-older-encodings");

      await page.getByLabel("界面语言").selectOption("en");
      await expect.poll(() => reason.textContent()).toContain("Its encoding could not be recognised");
      await reason.scrollIntoViewIfNeeded();
      await app.screenshot("knowledge-older-encodings-en");
      expect(app.problems()).toEqual([]);
    } finally {
      await app.close();
    }
  });
});

describe("notes", () => {
  let app: AppRun;
  beforeAll(async () => {
    ({ app } = await openKnowledge());
  });
  afterAll(async () => {
    await app?.close();
  });

  it("keeps a second note with a used title as a second note", async () => {
    const { page } = app;
    for (const [index, text] of ["第一篇：去海边拍日落", "第二篇：山里露营清单"].entries()) {
      await page.getByRole("button", { name: "新建笔记" }).click();
      await page.getByRole("textbox", { name: "标题" }).fill("周末选题");
      await page.getByRole("textbox", { name: "内容" }).fill(text);
      await page.getByRole("button", { name: "保存笔记" }).click();
      await expect
        .poll(async () => (await rowTitles(page)).filter((title) => title === "周末选题").length, { timeout: 30_000 })
        .toBe(index + 1);
    }
    await app.screenshot("knowledge-same-title-notes");
    expect(app.problems()).toEqual([]);
  });
});

// How many calls of each of `channels` the page had out at once, at most, as its network
// saw them.
function watchOverlap(page: Page, channels: string[]) {
  const out = new Map<string, number>();
  const most: Record<string, number> = Object.fromEntries(channels.map((channel) => [channel, 0]));
  const started: Record<string, number> = { ...most };
  const channelOf = (request: Request) => {
    if (!request.url().endsWith("/ipc")) return undefined;
    const channel = (request.postDataJSON() as { args?: { channel?: unknown } } | null)?.args?.channel;
    return typeof channel === "string" && channels.includes(channel) ? channel : undefined;
  };
  page.on("request", (request) => {
    const channel = channelOf(request);
    if (!channel) return;
    const now = (out.get(channel) ?? 0) + 1;
    out.set(channel, now);
    started[channel] = (started[channel] ?? 0) + 1;
    most[channel] = Math.max(most[channel] ?? 0, now);
  });
  const done = (request: Request) => {
    const channel = channelOf(request);
    if (channel) out.set(channel, (out.get(channel) ?? 1) - 1);
  };
  page.on("requestfinished", done);
  page.on("requestfailed", done);
  return { most: () => ({ ...most }), reads: (channel: string) => started[channel] ?? 0 };
}

describe("changes made elsewhere while the screen is open", () => {
  let app: AppRun;
  beforeAll(async () => {
    ({ app } = await openKnowledge());
  });
  afterAll(async () => {
    await app?.close();
  });

  it("several notes and folders added in quick succession all show, in the list, the search's sources and the counts", async () => {
    const { page, backend } = app;
    await expect.poll(() => page.getByText("知识库还是空的").count(), { timeout: 30_000 }).toBe(1);
    await page.evaluate(() => ((window as unknown as { knowledgeMark?: number }).knowledgeMark = 1));
    const overlap = watchOverlap(page, ["knowledge:docs:list", "knowledge:get-index-status"]);
    const notes = ["选题一：清晨的菜市场", "选题二：旧书店", "选题三：夜跑路线", "选题四：雨天咖啡", "选题五：周末集市", "选题六：城市天台"];
    const folders = ["海边", "山里", "城里"].map((name, at) => {
      const root = path.join(app.home.root, `folder-${at}`);
      fs.mkdirSync(root);
      for (let file = 0; file <= at; file += 1) fs.writeFileSync(path.join(root, `page-${file}.md`), `# ${name} ${file}\n\nfolder${at}marker text ${file}\n`);
      return { name, root };
    });
    // All at once, as another window, the browser plug-in or the assistant would: each
    // sends its own burst of events while the screen's reads of the last one are out.
    await Promise.all([
      ...notes.map((title) =>
        backend.invoke("knowledge:ingest-entry", { kind: "text-note", source: { appId: "manual" }, content: { title, text: `${title}的要点。` } }),
      ),
      ...folders.map(({ name, root }) => backend.invoke("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath: root, name })),
    ]);
    await waitForIndex(backend);

    const everything = [...notes, ...folders.map((folder) => folder.name)].sort();
    await expect.poll(async () => (await rowTitles(page)).sort(), { timeout: 30_000 }).toEqual(everything);
    const scope = page.getByRole("combobox", { name: "范围" });
    await expect.poll(async () => (await scope.locator("option").allTextContents()).slice(1).sort(), { timeout: 30_000 }).toEqual(
      folders.map((folder) => folder.name).sort(),
    );
    // The counts end where the back end's own dashboard stands once the build is over.
    const board = (await backend.command("knowledge_get_file_index_dashboard")) as { overall: { totalFiles: number; indexedFiles: number } };
    expect(board.overall.totalFiles).toBeGreaterThanOrEqual(6);
    await expect.poll(() => count(page, "total"), { timeout: 30_000 }).toBe(String(board.overall.totalFiles));
    await expect.poll(() => count(page, "indexed"), { timeout: 30_000 }).toBe(String(board.overall.indexedFiles));
    await expect.poll(() => page.locator("#knowledge-index-status").textContent(), { timeout: 30_000 }).toBe("已完成");
    // The sources and the index state were read again, never two reads of one at once.
    expect(overlap.reads("knowledge:docs:list")).toBeGreaterThanOrEqual(1);
    expect(overlap.most()).toEqual({ "knowledge:docs:list": 1, "knowledge:get-index-status": 1 });
    // Nothing was reloaded to get there.
    expect(await page.evaluate(() => (window as unknown as { knowledgeMark?: number }).knowledgeMark)).toBe(1);
    await app.screenshot("knowledge-added-aside");
    await search(page, "folder2marker");
    expect(await page.getByRole("list", { name: "搜索结果" }).getByRole("listitem").count()).toBeGreaterThan(0);
    expect(app.problems()).toEqual([]);
  });
});

describe("an add by path that names a file which cannot be added", () => {
  const cases: { name: string; paths: (docs: string) => string[]; bad: (docs: string) => string; zh: RegExp; en: RegExp }[] = [
    {
      name: "a missing file beside a readable one",
      paths: (docs) => [path.join(docs, "notes.md"), path.join(docs, "gone.md")],
      bad: (docs) => path.join(docs, "gone.md"),
      zh: /不存在/,
      en: /does not exist/,
    },
    {
      name: "a folder given as a file",
      paths: (docs) => [path.join(docs, "notes.md"), docs],
      bad: (docs) => docs,
      zh: /是文件夹，不是文件/,
      en: /is a folder, not a file/,
    },
  ];
  for (const language of ["zh-CN", "en"] as const) {
    for (const { name, paths, bad, zh, en } of cases) {
      it(`${name} (${language}): the dialog names it, and no source is left behind, however often it is tried`, async () => {
        const { app } = await openKnowledge({
          seed: async (backend) => {
            await backend.invoke("db:save-settings", { ui_language: language });
          },
        });
        try {
          const { page } = app;
          const docs = writeKnowledgeFolder(path.join(app.home.root, "docs")).root;
          const english = language === "en";
          for (let attempt = 0; attempt < 2; attempt++) {
            await page.getByRole("button", { name: english ? "Add files by path" : "按路径添加文件", exact: true }).click();
            const dialog = page.locator("dialog[open]");
            await dialog.locator("textarea").fill(paths(docs).join("\n"));
            await dialog.getByRole("button", { name: english ? "Add" : "添加", exact: true }).click();
            const error = dialog.locator(".ui-field__error");
            await expect.poll(() => error.count(), { timeout: 30_000 }).toBe(1);
            const said = await error.innerText();
            expect(said).toContain(bad(docs));
            expect(said).toMatch(english ? en : zh);
            if (english) expect(said).not.toMatch(/[\u3400-\u9fff]/);
            await app.screenshot(`knowledge-add-refused-${language}-${name.replace(/ /g, "-")}`);
            await dialog.getByRole("button", { name: english ? "Close" : "关闭" }).click();
          }
          // A half-made source would show a moment after the refusal: give it that moment.
          await page.waitForTimeout(3000);
          expect(await app.backend.invoke("knowledge:docs:list", {})).toEqual([]);
          await app.reload();
          await expect.poll(() => page.locator(".ui-empty, .knowledge-row__title").count(), { timeout: 30_000 }).toBeGreaterThan(0);
          expect(await page.locator(".knowledge-row__title").count()).toBe(0);
          expect(app.problems()).toEqual([]);
        } finally {
          await app.close();
        }
      }, 120_000);
    }
  }
});

describe("the English page", () => {
  const english = async (backend: { invoke(channel: string, payload: unknown): Promise<unknown> }) => {
    await backend.invoke("db:save-settings", { ui_language: "en" });
  };
  const kCjk = /[\u3400-\u9fff]/;

  it("says the back end's refusals of a path in English, with the path and what to do", async () => {
    const { app } = await openKnowledge({ seed: english });
    try {
      const { page } = app;
      await page.getByRole("button", { name: "Add folder by path" }).click();
      let dialog = page.locator("dialog[open]");
      await dialog.locator("input").fill("/nonexistent/folder");
      await dialog.getByRole("button", { name: "Add", exact: true }).click();
      const error = () => dialog.locator(".ui-field__error");
      await expect.poll(() => error().count(), { timeout: 30_000 }).toBe(1);
      const folder = await error().innerText();
      await app.screenshot("knowledge-en-folder-refused");
      await dialog.getByRole("button", { name: "Close" }).click();

      await page.getByRole("tab", { name: "Media library" }).click();
      await page.getByRole("button", { name: "Import images by path" }).click();
      dialog = page.locator("dialog[open]");
      const text = path.join(app.home.root, "words.txt");
      fs.writeFileSync(text, "not a picture\n");
      const refused: string[] = [];
      for (const entry of ["/nonexistent/picture.png", text]) {
        await dialog.locator("textarea").fill(entry);
        await dialog.getByRole("button", { name: "Import", exact: true }).click();
        await expect.poll(() => error().innerText().catch(() => ""), { timeout: 30_000 }).not.toBe(refused.at(-1) ?? "");
        refused.push(await error().innerText());
      }
      await app.screenshot("knowledge-en-import-refused");
      expect(folder).toMatch(/The folder “\/nonexistent\/folder” does not exist/);
      expect(refused[0]).toMatch(/No usable image was found/);
      expect(refused[1]).toContain(`No usable image at “${text}”`);
      expect([folder, ...refused].filter((line) => kCjk.test(line))).toEqual([]);
    } finally {
      await app.close();
    }
  }, 120_000);

  it("shows a new note's details with no Author line for a note that has none, and a real author's name", async () => {
    const { app } = await openKnowledge({
      seed: async (backend) => {
        await english(backend);
        await backend.invoke("knowledge:ingest-entry", {
          kind: "text-note",
          source: { appId: "manual" },
          content: { title: "Quoted pier", text: "Gulls over the pier.", author: "Mei Lin" },
        });
      },
    });
    try {
      const { page } = app;
      await page.getByRole("button", { name: "New note" }).click();
      const dialog = page.locator("dialog[open]");
      await dialog.getByRole("textbox", { name: "Title" }).fill("Harbour ideas");
      await dialog.getByRole("textbox", { name: "Text" }).fill("Boats at dawn, gulls, a quiet pier.");
      await dialog.getByRole("button", { name: "Save note" }).click();
      await expect.poll(async () => (await page.locator(".knowledge-row__title").allInnerTexts()).sort(), { timeout: 30_000 }).toEqual([
        "Harbour ideas",
        "Quoted pier",
      ]);
      const fieldsOf = async (title: string) => {
        await page.getByRole("button", { name: new RegExp(`^${title}`) }).click();
        const fields = page.getByRole("region", { name: title }).locator(".knowledge-detail__fields");
        await expect.poll(() => fields.count(), { timeout: 30_000 }).toBe(1);
        return fields.innerText();
      };
      const own = await fieldsOf("Harbour ideas");
      await app.screenshot("knowledge-en-note-detail");
      expect(own).not.toMatch(/Author/);
      expect(own).not.toMatch(kCjk);
      expect(await fieldsOf("Quoted pier")).toMatch(/Author\s+Mei Lin/);
      expect(app.problems()).toEqual([]);
    } finally {
      await app.close();
    }
  }, 120_000);
});
