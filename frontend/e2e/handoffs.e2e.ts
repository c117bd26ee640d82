// The joints between the screens as a user crosses them: the built page in Chromium
// against the real back end, with real files and the model played by a loopback stub.
// A passage found in the library is quoted in the manuscript being written and attached
// to the chat; a picture goes into a manuscript and becomes a post's cover; a finished
// post is scheduled as a Kestrix task; a run's output opens as a draft.
import fs from "node:fs";
import path from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";
import { waitForIndex } from "./harness/knowledge-app";
import { kPassage, seedHandoffs } from "./harness/loop-seed";
import { editorAddress, seedVideoPackage } from "./harness/video-fixture";

const kAnswer = "本周发布清单：周三发布春日散步";

let app: AppRun;
let model: ModelStub;
let page: Page;
let manuscripts = "";

const quoteShown = (citation: Locator) => citation.locator("blockquote").textContent();
const visible = (locator: Locator, timeout = 30_000) => locator.first().waitFor({ state: "visible", timeout });
const nav = (name: string) => page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name, exact: true });
const treeItem = (name: string | RegExp) => page.getByRole("list", { name: "稿件与文件夹" }).getByRole("button", { name });
const saveState = () => page.getByTestId("save-state");
const read = (relative: string) => {
  try {
    return fs.readFileSync(path.join(manuscripts, relative), "utf8");
  } catch {
    return "";
  }
};
const newestMarkdown = () =>
  fs
    .readdirSync(manuscripts)
    .filter((name) => name.endsWith(".md"))
    .map((name) => ({ name, at: fs.statSync(path.join(manuscripts, name)).birthtimeMs || fs.statSync(path.join(manuscripts, name)).mtimeMs }))
    .sort((a, b) => b.at - a.at)
    .map((entry) => entry.name);

async function searchAndOpenCitation(query: string, passage = kPassage): Promise<Locator> {
  await nav("知识库").click();
  const form = page.getByRole("search").filter({ has: page.getByRole("button", { name: "搜索", exact: true }) });
  await form.getByRole("searchbox", { name: "搜索内容" }).fill(query);
  await form.getByRole("button", { name: "搜索", exact: true }).click();
  const hits = page.getByRole("list", { name: "搜索结果" });
  await visible(hits.getByRole("listitem"));
  // The search covers everything collected, so the passage's own hit is picked by its
  // words, not by its place among them.
  await hits.getByRole("listitem").filter({ hasText: passage.slice(0, 4) }).first().locator(".knowledge-hit").click();
  const citation = page.locator(".knowledge-citation");
  await expect.poll(() => citation.locator("blockquote").textContent().catch(() => ""), { timeout: 30_000 }).toContain(passage);
  return citation;
}

beforeAll(async () => {
  model = await startModelStub();
  model.fallback = { text: kAnswer };
  const stub = model;
  app = await openApp({
    path: "/#/manuscripts",
    waitFor: null,
    before: async (backend, home) => {
      ({ manuscripts } = await seedHandoffs(backend, home, stub.url));
    },
  });
  page = app.page;
  await visible(page.getByRole("heading", { name: "稿件", level: 1 }), 60_000);
});

afterAll(async () => {
  await app?.close();
  await model?.close();
  await closeBrowser();
});

describe("a passage from the library", () => {
  it("is quoted with its citation at the cursor of the manuscript the user had open, and saved", async () => {
    await treeItem(/essay/).click();
    await expect.poll(() => page.locator(".cm-content").textContent(), { timeout: 30_000 }).toContain("第一段。");
    // The cursor stands at the end of the first paragraph.
    await page.locator(".cm-line", { hasText: "第一段。" }).click();
    await page.keyboard.press("End");

    const citation = await searchAndOpenCitation("大潮");
    await app.screenshot("handoffs-citation");
    await citation.getByRole("button", { name: "引用到稿件" }).click();

    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe("#/manuscripts?open=essay.md");
    await expect.poll(() => read("essay.md"), { timeout: 30_000 }).toContain(kPassage);
    // Between the two paragraphs, on lines of its own: a block quote, then where it came from.
    expect(read("essay.md")).toMatch(new RegExp(`^# 海边\n\n第一段。\n\n> ${kPassage}。\n>\n> — 出处：[^\n]*第 3 行[^\n]*tides\\.md\n\n第二段。$`));
    await expect.poll(() => saveState().textContent()).toContain("已保存");
    await app.screenshot("handoffs-quoted");
  });

  it("joins the text the user left unsaved, and nothing is written behind their back", async () => {
    const saved = read("essay.md");
    await page.locator(".cm-line", { hasText: "第二段。" }).click();
    await page.keyboard.press("End");
    await page.keyboard.type("还没保存的一句。");
    await expect.poll(() => saveState().textContent()).toContain("未保存");

    const citation = await searchAndOpenCitation("大潮");
    await citation.getByRole("button", { name: "引用到稿件" }).click();
    const lines = () => page.locator(".cm-content").evaluate((node) => Array.from(node.querySelectorAll(".cm-line"), (line) => line.textContent ?? "").join("\n"));
    await expect.poll(lines, { timeout: 30_000 }).toMatch(new RegExp(`第二段。还没保存的一句。\n\n> ${kPassage}`));
    expect(await saveState().textContent()).toContain("未保存");
    expect(read("essay.md")).toBe(saved);
    // The user's own save writes both.
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await expect.poll(() => read("essay.md")).toMatch(new RegExp(`第二段。还没保存的一句。\n\n> ${kPassage}`));
  });

  it("from a library item is quoted the same way", async () => {
    await app.backend.invoke("knowledge:ingest-entry", {
      kind: "text-note",
      source: { appId: "manual" },
      content: { title: "拍摄笔记", text: "清晨六点的逆光最柔和" },
    });
    await nav("知识库").click();
    const row = page.locator(".knowledge-row__open", { hasText: "拍摄笔记" });
    await visible(row);
    await row.click();
    const detail = page.locator(".knowledge-detail");
    await visible(detail.getByRole("button", { name: "引用到稿件" }));
    await detail.getByRole("button", { name: "引用到稿件" }).click();
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe("#/manuscripts?open=essay.md");
    await expect.poll(() => read("essay.md"), { timeout: 30_000 }).toMatch(/> 清晨六点的逆光最柔和\n>\n> — 出处：拍摄笔记/);
    // The note is cited by its own text file, one the user can open, not by the folder it is kept in.
    const cited = /> — 出处：拍摄笔记 · (\S+)$/m.exec(read("essay.md"))?.[1] ?? "";
    expect(cited, read("essay.md")).toMatch(/\/content\.md$/);
    expect(fs.readFileSync(cited, "utf8")).toContain("清晨六点的逆光最柔和");
  });

  it("keeps its whole sentence, whatever full stops lie inside it, and says where a long one was cut", async () => {
    const quotes = path.join(app.home.root, "quotes");
    fs.mkdirSync(quotes, { recursive: true });
    const long = `长句开头${"字".repeat(300)}。`;
    fs.writeFileSync(
      path.join(quotes, "prices.md"),
      `# 价格\n\n售价 3.5 万元。另付运费。\n\n详情见 http://127.0.0.1/a.b 。下一句。\n\nSome tools, e.g. this one. Others differ.\n\n潮水退去；礁石露出来了。海风很大。\n\n${long}\n`,
    );
    await app.backend.invoke("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath: quotes, name: "quotes" });
    await waitForIndex(app.backend);
    const sentences: [string, string][] = [
      ["售价", "售价 3.5 万元。"],
      ["http", "详情见 http://127.0.0.1/a.b 。"],
      ["tools", "Some tools, e.g. this one."],
      ["礁石", "潮水退去；礁石露出来了。"],
    ];
    for (const [query, sentence] of sentences) {
      const citation = await searchAndOpenCitation(query, sentence);
      // The panel shows the sentence and nothing of the next one.
      expect(await citation.locator("blockquote").textContent()).toBe(sentence);
      await citation.getByRole("button", { name: "引用到稿件" }).click();
      await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe("#/manuscripts?open=essay.md");
      await expect.poll(() => read("essay.md"), { timeout: 30_000 }).toContain(`> ${sentence}\n>\n> — 出处：`);
    }
    const cut = await searchAndOpenCitation("长句开头", "长句开头");
    await app.screenshot("handoffs-long-sentence");
    expect(await quoteShown(cut)).toMatch(/^长句开头字+…$/);
    await cut.getByRole("button", { name: "引用到稿件" }).click();
    await expect.poll(() => read("essay.md"), { timeout: 30_000 }).toMatch(/> 长句开头字+…\n>\n> — 出处：/);
    await app.screenshot("handoffs-sentences-quoted");
  });

  it("is attached to the chat composer, where the user writes about it", async () => {
    const citation = await searchAndOpenCitation("大潮");
    await citation.getByRole("button", { name: "在对话中使用" }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/chat");
    const attached = page.getByRole("list", { name: "附件" });
    await expect.poll(() => attached.textContent().catch(() => ""), { timeout: 30_000 }).toContain("引用-tides.md");
    await app.screenshot("handoffs-chat-attached");
  });

  it("starts a new manuscript when the one last open is gone", async () => {
    // Removed elsewhere meanwhile: the quote must not be lost with it.
    await app.backend.invoke("manuscripts:delete", "essay.md");
    const before = new Set(newestMarkdown());
    const citation = await searchAndOpenCitation("大潮");
    await citation.getByRole("button", { name: "引用到稿件" }).click();
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toMatch(/^#\/manuscripts\?open=.+\.md$/);
    const made = newestMarkdown().filter((name) => !before.has(name));
    expect(made).toHaveLength(1);
    expect(read(made[0]!)).toContain(`> ${kPassage}`);
    await expect.poll(() => page.locator(".cm-content").textContent(), { timeout: 30_000 }).toContain(kPassage);
  });
});

describe("a picture in the media library", () => {
  it("is inserted into the manuscript, then made the cover of the post open last", async () => {
    const last = page.evaluate(() => decodeURIComponent(location.hash).split("open=")[1] ?? "");
    const target = await last;
    await nav("知识库").click();
    await page.getByRole("tab", { name: "媒体库" }).click();
    const assets = page.getByRole("list", { name: "媒体文件" });
    await visible(assets.getByRole("button", { name: "将“harbor”插入稿件" }));
    await assets.getByRole("button", { name: "将“harbor”插入稿件" }).click();
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe(`#/manuscripts?open=${target}`);
    await expect.poll(() => read(target), { timeout: 30_000 }).toMatch(/!\[harbor\]\(<\/[^>]+\.png>\)/);

    // A Markdown file has no cover: the user is asked which manuscript to bind.
    await nav("知识库").click();
    await page.getByRole("tab", { name: "媒体库" }).click();
    await assets.getByRole("button", { name: "将“harbor”用作封面" }).click();
    const dialog = page.getByRole("dialog", { name: "关联“harbor”" });
    await visible(dialog);
    expect(await dialog.getByRole("combobox", { name: "用途" }).inputValue()).toBe("cover");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });

    // The post becomes the open manuscript; the picture becomes its cover.
    await nav("稿件").click();
    await treeItem(/春日散步/).click();
    await expect.poll(() => page.locator(".ms-doc-title").textContent(), { timeout: 30_000 }).toBe("春日散步");
    await nav("知识库").click();
    await page.getByRole("tab", { name: "媒体库" }).click();
    await assets.getByRole("button", { name: "将“harbor”用作封面" }).click();
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toBe("#/manuscripts?open=spring");
    const listed = (await app.backend.invoke("media:list", {})) as { assets: { title: string; boundManuscriptPath?: string }[] };
    expect(listed.assets.find((asset) => asset.title === "harbor")?.boundManuscriptPath).toBe("spring");
    const bindings = JSON.parse(read("spring/bindings.json")) as { media?: { id: string; role: string }[] };
    expect(bindings.media?.map((entry) => entry.role)).toEqual(["cover"]);
    await app.screenshot("handoffs-cover");
  });
});

describe("a finished post", () => {
  it("is scheduled as a Kestrix task carrying its file, and the run's output opens as a draft", async () => {
    await nav("稿件").click();
    await treeItem(/春日散步/).click();
    const schedule = page.getByRole("button", { name: "安排发布" });
    await visible(schedule, 60_000);
    await schedule.click();

    await expect.poll(() => page.evaluate(() => location.hash.split("?")[0])).toBe("#/kestrix");
    await expect.poll(() => page.getByRole("textbox", { name: "任务名称" }).inputValue()).toBe("发布：春日散步");
    expect(await page.getByRole("textbox", { name: "要做什么" }).inputValue()).toContain("文件：spring");
    const runAt = await page.getByLabel("执行时间").inputValue();
    expect(runAt).toMatch(/^\d{4}-\d{2}-\d{2} 09:00$/);
    await app.screenshot("handoffs-publish-prefilled");

    // Sooner than tomorrow, so the run can be watched.
    await page.getByRole("button", { name: "启动运行器" }).click();
    await page.getByRole("button", { name: "预览" }).click();
    const preview = page.getByRole("region", { name: "预览结果" });
    await preview.getByRole("button", { name: "保存为草稿" }).click();
    await page.getByRole("region", { name: "待你确认的草稿" }).getByRole("button", { name: "确认创建" }).click();
    const tasks = page.getByRole("list", { name: "定时任务" });
    await expect.poll(() => tasks.textContent().catch(() => ""), { timeout: 30_000 }).toContain("发布：春日散步");
    const scheduled = (await app.backend.invoke("kestrix:runner-list-scheduled", {})) as { name: string; prompt: string }[];
    expect(scheduled).toEqual([expect.objectContaining({ name: "发布：春日散步", prompt: expect.stringContaining("spring") })]);

    await tasks.getByRole("listitem").filter({ hasText: "发布：春日散步" }).getByRole("button", { name: "立即执行" }).click();
    const run = page.getByRole("list", { name: "执行记录" }).getByRole("listitem").first();
    await expect.poll(() => run.locator(".ui-badge__text").first().textContent().catch(() => ""), { timeout: 120_000 }).toBe("已完成");
    const before = new Set(newestMarkdown());
    const runId = await run.getAttribute("data-run-id");
    await run.getByRole("button", { name: "在稿件中打开" }).click();

    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toMatch(/^#\/manuscripts\?open=.+\.md$/);
    await expect.poll(() => page.locator(".cm-content").textContent(), { timeout: 30_000 }).toContain(kAnswer);
    const made = newestMarkdown().filter((name) => !before.has(name));
    expect(made).toHaveLength(1);
    const draft = read(made[0]!);
    expect(draft).toContain(kAnswer);
    // The draft is headed by the task and holds the creator's text alone: the run's id
    // and log stay in the run's pane.
    expect(draft.startsWith("# 发布：春日散步\n")).toBe(true);
    expect(draft).not.toContain(runId!);
    expect(draft).not.toContain("Kestrix run log");
    // The draft opened from another screen is the tree's item: its rename is at hand.
    await expect.poll(() => page.getByRole("button", { name: "重命名" }).isEnabled(), { timeout: 30_000 }).toBe(true);
    await app.screenshot("handoffs-run-draft");
    expect(app.problems()).toEqual([]);
  });

  it("opens the manuscript a run wrote itself, rather than a copy of it", async () => {
    await nav("Kestrix").click();
    await page.getByRole("textbox", { name: "任务名称" }).fill("周报");
    await page.getByRole("textbox", { name: "要做什么" }).fill("整理本周的文案包");
    await page.getByRole("button", { name: "预览" }).click();
    await page.getByRole("region", { name: "预览结果" }).getByRole("button", { name: "保存为草稿" }).click();
    await page.getByRole("region", { name: "待你确认的草稿" }).getByRole("button", { name: "确认创建" }).click();
    const tasks = page.getByRole("list", { name: "定时任务" });
    await tasks.getByRole("listitem").filter({ hasText: "周报" }).getByRole("button", { name: "立即执行" }).click();
    const run = page.getByRole("list", { name: "执行记录" }).getByRole("listitem").filter({ hasText: "周报" }).first();
    await expect.poll(() => run.locator(".ui-badge__text").first().textContent().catch(() => ""), { timeout: 120_000 }).toBe("已完成");
    await run.getByRole("button", { name: "在稿件中打开" }).click();
    await expect.poll(() => page.evaluate(() => decodeURIComponent(location.hash))).toMatch(/^#\/manuscripts\?open=kestrix\/.+\.md$/);
    await expect.poll(() => page.locator(".cm-content").textContent(), { timeout: 30_000 }).toContain(kAnswer);
    expect(app.problems()).toEqual([]);
  });
});

describe("in English", () => {
  it("names every hand-off in English", async () => {
    await page.getByRole("combobox", { name: "界面语言" }).selectOption("en");
    await page.getByRole("navigation").getByRole("link", { name: "Knowledge base", exact: true }).click();
    const form = page.getByRole("search").filter({ has: page.getByRole("button", { name: "Search", exact: true }) });
    await form.getByRole("searchbox").fill("大潮");
    await form.getByRole("button", { name: "Search", exact: true }).click();
    const hit = page.getByRole("group", { name: /^Quote and use: / }).first();
    await visible(hit);
    expect(await hit.getByRole("button").allTextContents()).toEqual(["Quote in manuscript", "Use in chat"]);
    await page.getByRole("tab", { name: "Media" }).click();
    await visible(page.getByRole("button", { name: "Insert “harbor” in manuscript" }));
    expect(await page.getByRole("button", { name: "Use “harbor” as cover" }).count()).toBe(1);
    await app.screenshot("handoffs-english");
    await page.getByRole("combobox", { name: "Language" }).selectOption("zh-CN");
  });
});

describe("a rendered video", () => {
  it("is scheduled for publishing with its file", async () => {
    const video = await openApp({
      path: editorAddress("demo"),
      waitFor: null,
      before: async (backend, home) => {
        await seedVideoPackage(backend, home, "demo");
      },
    });
    try {
      const { page: screen } = video;
      await screen.getByRole("tab", { name: "导出" }).waitFor({ timeout: 60_000 });
      await screen.getByRole("tab", { name: "导出" }).click();
      await screen.getByRole("button", { name: "导出视频" }).click();
      await screen.getByText("导出完成", { exact: true }).waitFor({ timeout: 120_000 });
      const output = (await screen.locator(".video-render__path code").textContent()) ?? "";
      expect(output).toMatch(/\.mp4$/);
      await screen.getByRole("button", { name: "安排发布" }).click();
      await expect.poll(() => screen.evaluate(() => location.hash.split("?")[0])).toBe("#/kestrix");
      await expect.poll(() => screen.getByRole("textbox", { name: "任务名称" }).inputValue()).toBe("发布：demo");
      expect(await screen.getByRole("textbox", { name: "要做什么" }).inputValue()).toContain(`文件：${output}`);
      expect(video.problems()).toEqual([]);
    } finally {
      await video.close();
    }
  });
});
