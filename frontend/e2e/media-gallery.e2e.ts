// The media library as a gallery, as a user drives it: the built page in Chromium against
// the real back end, two thousand and two assets scrolled as a grid of stills the back end
// makes (a video's frame by the real ffmpeg, with its length), narrowed by kind and tag,
// previewed large with the keyboard, inserted into a manuscript, deleted and brought back;
// and the screen in both themes and both languages.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, type AppRun, type TempHome } from "./harness";
import { solidPng } from "./harness/png";
import { galleryPaths, kAssets, kManuscript, kTagged, kVideoTitle, kVoiceTitle, pictureTitle, seedGallery } from "./harness/media-gallery-seed";

let app: AppRun;
let home: TempHome;
let page: Page;

const grid = () => page.getByRole("list", { name: "媒体文件" });
// A tile is named by its asset, and a clip's also by its length.
const tile = (name: string) => grid().locator(`.gallery-tile:has(.gallery-tile__name:text-is(${JSON.stringify(name)})) button`);
const count = () => page.locator(".gallery-count").textContent();
const n = (value: number) => value.toLocaleString("en-US");
const loaded = (locator: ReturnType<Page["locator"]>) => locator.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0);

beforeAll(async () => {
  home = createTempHome();
  app = await openApp({ home, waitFor: null, path: "/#/media", viewport: { width: 1280, height: 900 }, before: (backend) => seedGallery(backend, home).then(() => undefined) });
  page = app.page;
  await page.getByRole("heading", { name: "媒体", level: 1, exact: true }).waitFor({ timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await app?.close();
  home?.remove();
  await closeBrowser();
});

describe("the media gallery", () => {
  it("scrolls two thousand assets as a grid of stills, a video's frame and length among them", async () => {
    await expect.poll(count, { timeout: 60_000 }).toBe(`共 ${n(kAssets)} 个`);
    // Only what is in view is drawn.
    expect(await grid().getByRole("listitem").count()).toBeLessThan(120);

    // The video's tile shows the frame ffmpeg made of it, from the media folder's cache,
    // and its length.
    const video = tile(kVideoTitle);
    const frame = video.locator("img");
    await expect.poll(() => frame.count(), { timeout: 60_000 }).toBe(1);
    await expect.poll(() => loaded(frame), { timeout: 30_000 }).toBe(true);
    expect(decodeURIComponent((await frame.getAttribute("src")) ?? "")).toContain(path.join(galleryPaths(home).media, "thumbnails"));
    expect(await video.locator(".gallery-tile__badge").textContent()).toBe("▶ 0:03");
    expect(await video.getAttribute("aria-label")).toBe(`预览“${kVideoTitle}”，时长 0:03`);
    // The voice clip: its loudness as bars and its length.
    const voice = tile(kVoiceTitle);
    await expect.poll(() => voice.locator(".gallery-wave rect").count(), { timeout: 60_000 }).toBe(48);
    expect(await voice.locator(".gallery-tile__badge").textContent()).toBe("♪ 0:05");
    // A picture's tile is the small still, not the file itself.
    const picture = tile(pictureTitle(kAssets - 2)).locator("img");
    await expect.poll(() => picture.getAttribute("src"), { timeout: 60_000 }).toContain("thumbnails");
    await app.screenshot("media-gallery-top");

    // Scrolled to the end, page after page: the oldest picture comes with its still.
    const scroller = page.locator(".gallery-grid");
    await expect
      .poll(
        async () => {
          await scroller.evaluate((element) => element.scrollTo(0, element.scrollHeight));
          return tile(pictureTitle(1)).count();
        },
        { timeout: 90_000, intervals: [250] },
      )
      .toBe(1);
    const oldest = tile(pictureTitle(1)).locator("img");
    await expect.poll(() => oldest.count(), { timeout: 60_000 }).toBe(1);
    await expect.poll(() => loaded(oldest), { timeout: 30_000 }).toBe(true);
    expect(await grid().getByRole("listitem").count()).toBeLessThan(120);
    await app.screenshot("media-gallery-end");
    expect(app.problems()).toEqual([]);
  });

  it("narrows the grid by kind and tag, and says when nothing matches", async () => {
    await page.getByRole("group", { name: "类型" }).getByRole("button", { name: "视频" }).click();
    await expect.poll(count, { timeout: 30_000 }).toBe("筛选出 1 个");
    expect(await grid().locator(".gallery-tile__name").allTextContents()).toEqual([kVideoTitle]);

    await page.getByRole("group", { name: "类型" }).getByRole("button", { name: "全部" }).click();
    await page.getByRole("combobox", { name: "标签" }).selectOption("spring");
    await expect.poll(count, { timeout: 30_000 }).toBe(`筛选出 ${kTagged} 个`);
    expect(await grid().locator(".gallery-tile__name").first().textContent()).toBe(pictureTitle(kTagged));

    await page.getByRole("group", { name: "类型" }).getByRole("button", { name: "语音" }).click();
    await expect.poll(() => page.getByText("没有符合筛选条件的媒体").count(), { timeout: 30_000 }).toBe(1);
    await app.screenshot("media-gallery-no-match");
    await page.getByRole("button", { name: "清除筛选" }).first().click();
    await expect.poll(count, { timeout: 30_000 }).toBe(`共 ${n(kAssets)} 个`);
  });

  it("previews large, moves with the arrow keys, closes on Escape and inserts a picture into the open manuscript", async () => {
    // The manuscript the user was writing.
    await page.goto(`${app.url}/#/manuscripts?open=${encodeURIComponent(kManuscript)}`);
    await page.locator(".cm-content").waitFor({ timeout: 60_000 });
    await page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name: "媒体", exact: true }).click();
    await expect.poll(count, { timeout: 60_000 }).toBe(`共 ${n(kAssets)} 个`);

    await tile(kVideoTitle).click();
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.getByRole("heading").first().textContent(), { timeout: 30_000 }).toBe(kVideoTitle);
    expect(await dialog.locator("video").count()).toBe(1);
    expect(await dialog.getByText(`第 1 个，共 ${n(kAssets)} 个`).count()).toBe(1);
    await app.screenshot("media-gallery-preview-video");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => dialog.getByRole("heading").first().textContent()).toBe(kVoiceTitle);
    await page.keyboard.press("ArrowRight");
    const name = pictureTitle(kAssets - 2);
    await expect.poll(() => dialog.getByRole("heading").first().textContent()).toBe(name);
    await expect.poll(() => loaded(dialog.locator(".gallery-preview__stage img")), { timeout: 30_000 }).toBe(true);
    await app.screenshot("media-gallery-preview-picture");
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => dialog.getByRole("heading").first().textContent()).toBe(kVoiceTitle);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);

    await tile(name).click();
    await page.getByRole("dialog").getByRole("button", { name: "插入稿件" }).click();
    await page.waitForURL(/#\/manuscripts/, { timeout: 30_000 });
    const file = path.join(galleryPaths(home).workspace, "manuscripts", kManuscript);
    const picturePath = path.join(galleryPaths(home).media, "imports", `picture-${kAssets - 2}.png`);
    await expect.poll(() => fs.readFileSync(file, "utf8"), { timeout: 30_000 }).toContain(`![${name}](<${picturePath}>)`);

    // The same picture sent to the chat waits above the composer as an attachment.
    await page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name: "媒体", exact: true }).click();
    await tile(name).click();
    await page.getByRole("dialog").getByRole("button", { name: "发到聊天" }).click();
    await page.waitForURL(/#\/chat/, { timeout: 30_000 });
    await expect.poll(() => page.getByRole("list", { name: "附件" }).locator("li span").allTextContents(), { timeout: 30_000 }).toEqual([name]);
    expect(app.problems()).toEqual([]);
  });

  it("deletes an asset with an undo, and deletes it for good once the undo has passed", async () => {
    await page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name: "媒体", exact: true }).click();
    await expect.poll(count, { timeout: 60_000 }).toBe(`共 ${n(kAssets)} 个`);
    await tile(kVoiceTitle).click();
    await page.getByRole("dialog").getByRole("button", { name: "删除" }).click();
    await expect.poll(count).toBe(`共 ${n(kAssets - 1)} 个`);
    await page.getByRole("button", { name: "撤销" }).click();
    await expect.poll(count).toBe(`共 ${n(kAssets)} 个`);
    expect(await tile(kVoiceTitle).count()).toBe(1);

    await tile(kVoiceTitle).click();
    await page.getByRole("dialog").getByRole("button", { name: "删除" }).click();
    const listed = async () => ((await app.backend.invoke("media:list", { limit: 1 })) as { total: number }).total;
    await expect.poll(listed, { timeout: 30_000 }).toBe(kAssets - 1);
    await expect.poll(count, { timeout: 30_000 }).toBe(`共 ${n(kAssets - 1)} 个`);
    expect(await tile(kVoiceTitle).count()).toBe(0);
  });

  it("reads well in both themes and both languages, with nothing serious for axe-core", async () => {
    const failures: string[] = [];
    for (const language of ["zh-CN", "en"] as const) {
      await page.getByTestId("language-switch").selectOption(language);
      await page.getByRole("heading", { name: language === "en" ? "Media" : "媒体", level: 1, exact: true }).waitFor();
      const first = page.locator(".gallery-tile__open").first();
      await expect.poll(() => loaded(first.locator("img")), { timeout: 30_000 }).toBe(true);
      for (const colorScheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme });
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        await app.screenshot(`media-gallery-${language}-${colorScheme}`);
        for (const line of app.describeAxe(await app.axe())) failures.push(`${language} ${colorScheme}: ${line}`);
      }
      await first.click();
      await page.getByRole("dialog").waitFor();
      for (const colorScheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme });
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        await app.screenshot(`media-gallery-preview-${language}-${colorScheme}`);
        for (const line of app.describeAxe(await app.axe())) failures.push(`${language} ${colorScheme} preview: ${line}`);
      }
      await page.keyboard.press("Escape");
    }
    await page.emulateMedia({ colorScheme: null });
    await page.getByTestId("language-switch").selectOption("zh-CN");
    expect(failures).toEqual([]);
    expect(app.problems()).toEqual([]);
  });

  it("leads an empty library to its first import or generation", async () => {
    const empty = createTempHome();
    const run = await openApp({
      home: empty,
      waitFor: null,
      path: "/#/media",
      before: async (backend) => {
        await backend.invoke("db:save-settings", { workspace_dir: path.join(empty.home, "Documents", "Vantor", "empty") });
      },
    });
    try {
      const view = run.page;
      await view.getByText("你的图片、视频和语音都会出现在这里").waitFor({ timeout: 60_000 });
      for (const colorScheme of ["light", "dark"] as const) {
        await view.emulateMedia({ colorScheme });
        await run.screenshot(`media-gallery-empty-${colorScheme}`);
      }
      // A picture dropped on the empty library is imported and becomes its first tile.
      const dataTransfer = await view.evaluateHandle((base64) => {
        const data = new DataTransfer();
        data.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], "first.png", { type: "image/png" }));
        return data;
      }, solidPng(40, 30, [200, 40, 40]).toString("base64"));
      const zone = view.locator(".gallery .ui-drop");
      await zone.dispatchEvent("dragenter", { dataTransfer });
      await zone.dispatchEvent("dragover", { dataTransfer });
      await zone.dispatchEvent("drop", { dataTransfer });
      await expect.poll(() => view.locator(".gallery-tile__name").allTextContents(), { timeout: 60_000 }).toEqual(["first"]);
      await expect.poll(() => view.locator(".gallery-count").textContent()).toBe("共 1 个");
      await view.locator(".gallery-head").getByRole("button", { name: "生成新素材" }).click();
      await view.getByRole("textbox", { name: "提示词" }).waitFor({ timeout: 30_000 });
      expect(await view.getByRole("tab", { name: "生成" }).getAttribute("aria-selected")).toBe("true");
      expect(run.problems()).toEqual([]);
    } finally {
      await run.close();
      empty.remove();
    }
  });
});
