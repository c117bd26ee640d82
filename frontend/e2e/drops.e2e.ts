// Files dropped on the knowledge list and on the media library, and a picture pasted on
// the latter, as a user brings them from the file manager: the built page in Chromium
// against the real back end, each file imported and listed or skipped with its reason.
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, type AppRun } from "./harness";
import { openKnowledge, waitForIndex } from "./harness/knowledge-app";

afterAll(closeBrowser);

interface Dropped {
  name: string;
  type: string;
  base64: string;
}

const text = (name: string, body: string): Dropped => ({ name, type: "text/markdown", base64: Buffer.from(body).toString("base64") });
// The smallest PNG: one transparent pixel; bytes after its end make another file of it.
const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
const picture = (name: string, tail = ""): Dropped => ({
  name,
  type: "image/png",
  base64: Buffer.concat([Buffer.from(png, "base64"), Buffer.from(tail)]).toString("base64"),
});

// The page's DataTransfer holding the files, as the engine builds it for a real drop.
function transfer(page: Page, files: Dropped[]) {
  return page.evaluateHandle((list) => {
    const data = new DataTransfer();
    for (const file of list) {
      const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
      data.items.add(new File([bytes], file.name, { type: file.type }));
    }
    return data;
  }, files);
}

async function drop(app: AppRun, target: Locator, files: Dropped[], shot: string): Promise<void> {
  const dataTransfer = await transfer(app.page, files);
  await target.dispatchEvent("dragenter", { dataTransfer });
  await target.dispatchEvent("dragover", { dataTransfer });
  await app.screenshot(shot);
  await target.dispatchEvent("drop", { dataTransfer });
}

const report = (page: Page) => page.locator(".ui-drop__report");
const reportLines = (page: Page) => report(page).getByRole("list", { name: "拖入文件的导入结果" }).locator("li").allTextContents();

describe("dropping files on the knowledge list", () => {
  let app: AppRun;
  beforeAll(async () => {
    ({ app } = await openKnowledge());
  });
  afterAll(async () => {
    await app?.close();
  });

  it("imports a dropped document, lists it and finds its text, and skips an empty file saying why", async () => {
    const { page } = app;
    await expect.poll(() => page.getByText("知识库还是空的").count(), { timeout: 30_000 }).toBeGreaterThan(0);
    const home = page.locator(".knowledge-home");
    await drop(app, home, [text("guide.md", "# Guide\n\ndropmarker sentence\n"), text("empty.md", "")], "knowledge-drop-over");
    expect(await page.getByText("松开即可把文件和文件夹添加到知识库").count()).toBe(0);

    await expect.poll(() => report(page).textContent(), { timeout: 60_000 }).toContain("已导入 1 个文件，跳过 1 个");
    const lines = await reportLines(page);
    expect(lines).toEqual(["empty.md：已跳过，文件是空的", "guide.md：已导入"]);
    const rows = page.getByRole("list", { name: "素材", exact: true }).locator(".knowledge-row__title");
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBe(1);

    // The dropped copy is what the index reads: the list's filter finds it by its text.
    await waitForIndex(app.backend);
    const filter = page.getByRole("search", { name: "筛选素材" });
    await filter.getByRole("searchbox", { name: "按内容或标题筛选" }).fill("dropmarker");
    await filter.getByRole("button", { name: "筛选" }).click();
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBe(1);
    await app.screenshot("knowledge-drop-report");
    expect(app.describeAxe(await app.axe())).toEqual([]);
    expect(app.problems()).toEqual([]);
  });
});

describe("dropping and pasting on the media library", () => {
  let app: AppRun;
  beforeAll(async () => {
    ({ app } = await openKnowledge({ route: "knowledge?library=media" }));
  });
  afterAll(async () => {
    await app?.close();
  });

  it("imports a dropped picture under its own name, skips what is no picture, and takes a pasted picture", async () => {
    const { page } = app;
    await expect.poll(() => page.getByText("媒体库是空的").count(), { timeout: 30_000 }).toBe(1);
    const library = page.locator(".ui-drop").filter({ has: page.locator("#library-media-title") });
    await drop(app, library, [picture("holiday.png"), text("script.md", "# not a picture\n")], "media-drop-over");

    await expect.poll(() => report(page).textContent(), { timeout: 60_000 }).toContain("已导入 1 个文件，跳过 1 个");
    expect(await reportLines(page)).toEqual(["holiday.png：已导入", "script.md：已跳过，媒体库只收图片"]);
    const assets = page.getByRole("list", { name: "媒体文件" });
    await expect.poll(() => assets.locator(".library-row__title").allTextContents(), { timeout: 30_000 }).toEqual(["holiday"]);
    const preview = assets.locator("img").first();
    await expect.poll(() => preview.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), { timeout: 30_000 }).toBe(1);

    // The same picture dropped again is the one already there.
    await drop(app, library, [picture("holiday.png")], "media-drop-again");
    await expect.poll(() => reportLines(page), { timeout: 60_000 }).toEqual(["holiday.png：已导入（媒体库里已有这张图片）"]);

    // A picture pasted on the page, outside any text field.
    const clipboard = await transfer(page, [picture("image.png", "pasted")]);
    await page.evaluate((clipboardData) => {
      document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData, bubbles: true }));
    }, clipboard);
    await expect.poll(() => reportLines(page), { timeout: 60_000 }).toEqual(["image.png：已导入"]);
    expect(await report(page).locator("p").first().textContent()).toBe("已导入 1 个文件");
    await expect.poll(() => assets.locator(".library-row__title").allTextContents(), { timeout: 30_000 }).toEqual(["image", "holiday"]);
    await app.screenshot("media-drop-report");
    expect(app.describeAxe(await app.axe())).toEqual([]);
    expect(app.problems()).toEqual([]);
  });
});
