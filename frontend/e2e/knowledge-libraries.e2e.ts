// The media and cover libraries inside the knowledge screen: opened from an address other
// areas link to, a picture imported by its path and shown from the workspace, and bound
// to a manuscript chosen from the manuscripts list.
import fs from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, type AppRun } from "./harness";
import { openKnowledge } from "./harness/knowledge-app";

afterAll(closeBrowser);

// The smallest PNG: one transparent pixel.
const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");

describe("the media and cover libraries", () => {
  let app: AppRun;
  let picture: string;
  beforeAll(async () => {
    ({ app } = await openKnowledge({
      route: "knowledge?library=media",
      seed: async (backend, workspace) => {
        await backend.invoke("manuscripts:create-file", { parentPath: "", name: "Spring trip.md", content: "# Spring trip\n" });
        // A cover the library finds in the workspace's cover catalogue.
        const covers = path.join(workspace, "cover");
        fs.mkdirSync(covers, { recursive: true });
        fs.writeFileSync(path.join(covers, "first.png"), png);
        const record = {
          aspectRatio: null, exists: true, id: "cover-1", model: null, previewUrl: `file://${path.join(covers, "first.png")}`,
          prompt: null, provider: null, providerTemplate: null, quality: null, relativePath: "first.png", size: null,
          templateName: "Bold title", title: "First cover", updatedAt: "2026-12-01T10:00:00Z",
        };
        fs.writeFileSync(path.join(covers, "catalog.json"), JSON.stringify({ assets: [record], version: 1 }));
      },
    }));
    picture = path.join(app.home.root, "holiday.png");
    fs.writeFileSync(picture, png);
  });
  afterAll(async () => {
    await app?.close();
  });

  it("opens on the media library an address names, imports a picture by path and binds it to a manuscript", async () => {
    const { page } = app;
    expect(await page.getByRole("tab", { name: "媒体库" }).getAttribute("aria-selected")).toBe("true");
    await expect.poll(() => page.getByText("媒体库是空的").count(), { timeout: 30_000 }).toBe(1);

    await page.getByRole("button", { name: "按路径导入图片" }).click();
    await page.getByRole("textbox", { name: "图片路径（每行一个）" }).fill(`${picture}\n`);
    await page.getByRole("button", { name: "导入", exact: true }).click();
    const assets = page.getByRole("list", { name: "媒体文件" });
    await expect.poll(() => assets.locator(".library-row__title").allTextContents(), { timeout: 30_000 }).toEqual(["holiday"]);
    // The preview is the copy in the workspace, loaded through the asset route.
    const preview = assets.locator("img").first();
    await expect.poll(() => preview.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), { timeout: 30_000 }).toBe(1);

    // A path that does not exist is refused in the dialog, saying what to check.
    await page.getByRole("button", { name: "按路径导入图片" }).click();
    await page.getByRole("textbox", { name: "图片路径（每行一个）" }).fill(path.join(app.home.root, "missing.png"));
    await page.getByRole("button", { name: "导入", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.locator(".ui-field__error").textContent(), { timeout: 30_000 }).toBe("没有找到可用的图片。请确认文件存在且是图片，然后重试。");
    await dialog.getByRole("button", { name: "关闭" }).first().click();

    await page.getByRole("button", { name: "关联稿件“holiday”" }).click();
    const bind = page.getByRole("dialog");
    await expect.poll(() => bind.getByRole("combobox", { name: "稿件" }).locator("option").allTextContents(), { timeout: 30_000 }).toContain(
      "Spring trip (Spring trip.md)",
    );
    await bind.getByRole("combobox", { name: "稿件" }).selectOption("Spring trip.md");
    await bind.getByRole("combobox", { name: "用途" }).selectOption("");
    await bind.getByRole("button", { name: "关联", exact: true }).click();
    await expect.poll(() => assets.locator(".library-row__meta").first().textContent(), { timeout: 30_000 }).toContain("已关联：Spring trip.md");
    const listed = (await app.backend.invoke("media:list", {})) as { assets: { boundManuscriptPath: string | null }[] };
    expect(listed.assets.map((asset) => asset.boundManuscriptPath)).toEqual(["Spring trip.md"]);
    await app.screenshot("knowledge-media-library");
    expect(app.describeAxe(await app.axe())).toEqual([]);
    expect(app.problems()).toEqual([]);
  });

  it("switches to the covers with the tabs, and the address follows", async () => {
    const { page } = app;
    await page.getByRole("tab", { name: "封面库" }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/knowledge?library=covers");
    const covers = page.getByRole("list", { name: "封面" });
    await expect.poll(() => covers.locator(".library-row__title").allTextContents(), { timeout: 30_000 }).toEqual(["First cover"]);
    expect(await covers.textContent()).toContain("模板：Bold title");
    const preview = covers.locator("img").first();
    await expect.poll(() => preview.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), { timeout: 30_000 }).toBe(1);
    await page.emulateMedia({ colorScheme: "dark" });
    await app.screenshot("knowledge-cover-library-dark");
    expect(app.describeAxe(await app.axe())).toEqual([]);
    await page.emulateMedia({ colorScheme: "light" });
    // Back to the items: the address loses its library.
    await page.getByRole("tab", { name: "素材" }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/knowledge");
    expect(app.problems()).toEqual([]);
  });

  it("removes an asset from the library and leaves its file, and speaks English when asked", async () => {
    const { page } = app;
    await page.getByRole("tab", { name: "媒体库" }).click();
    const assets = page.getByRole("list", { name: "媒体文件" });
    await expect.poll(() => assets.locator(".library-row__title").allTextContents(), { timeout: 30_000 }).toEqual(["holiday"]);
    const listed = (await app.backend.invoke("media:list", {})) as { assets: { absolutePath: string }[] };
    const copy = listed.assets[0]!.absolutePath;
    await page.getByRole("button", { name: "删除“holiday”" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "确认删除" }).click();
    await expect.poll(() => page.getByText("媒体库是空的").count(), { timeout: 30_000 }).toBe(1);
    expect(((await app.backend.invoke("media:list", {})) as { assets: unknown[] }).assets).toEqual([]);
    expect(fs.existsSync(copy)).toBe(true);

    await page.getByRole("combobox", { name: "界面语言" }).selectOption("en");
    await expect.poll(() => page.getByRole("tab").allTextContents()).toEqual(["Material", "Media library", "Cover library"]);
    expect(await page.getByRole("button", { name: "Import images by path" }).count()).toBe(1);
    await app.screenshot("knowledge-media-english");
    expect(app.problems()).toEqual([]);
  });
});

// A media library larger than a page: the list says how many there are, shows the newest
// first and asks for the rest as the user scrolls to its end.
describe("a long media library", () => {
  let app: AppRun;
  const kAssets = 450;
  beforeAll(async () => {
    ({ app } = await openKnowledge({
      route: "knowledge?library=media",
      seed: async (_backend, workspace) => {
        const media = path.join(workspace, "media");
        fs.mkdirSync(media, { recursive: true });
        const assets = Array.from({ length: kAssets }, (_, i) => {
          const stamp = new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString();
          return {
            id: `media-${i}`, source: "generated", title: `Picture ${String(i).padStart(3, "0")}`, mimeType: "image/png",
            relativePath: `picture-${i}.png`, createdAt: stamp, updatedAt: stamp, exists: false,
          };
        });
        fs.writeFileSync(path.join(media, "catalog.json"), JSON.stringify({ assets, version: 1 }));
      },
    }));
  });
  afterAll(async () => {
    await app?.close();
  });

  it("scrolls to the oldest picture page by page", async () => {
    const { page } = app;
    const assets = page.getByRole("list", { name: "媒体文件" });
    const count = page.locator(".knowledge-card__head").getByRole("status");
    await expect.poll(() => count.textContent(), { timeout: 30_000 }).toBe(`共 ${kAssets} 项`);
    await expect.poll(() => assets.locator(".library-row__title").first().textContent(), { timeout: 30_000 }).toBe("Picture 449");
    // Until the oldest comes into view, each scroll to the end lets the next page in.
    await expect
      .poll(
        async () => {
          await page.locator(".library-list").evaluate((list) => list.scrollTo(0, list.scrollHeight));
          return assets.locator(".library-row__title").allTextContents();
        },
        { timeout: 30_000, intervals: [200] },
      )
      .toContain("Picture 000");
    expect(await assets.locator("li").first().getAttribute("aria-setsize")).toBe(String(kAssets));
    await app.screenshot("knowledge-media-long");
    expect(app.problems()).toEqual([]);
  });
});
