// The media gallery in the real desktop window (vantor-desktop --automation under a
// virtual display, driven through WebKitWebDriver): two thousand and two assets scrolled
// as a grid whose stills come through the window's asset scheme, a video's frame made by
// the real ffmpeg and its length, narrowed by kind, previewed with the arrow keys and a
// picture inserted into the open manuscript; screenshots in both themes and languages.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { galleryPaths, kAssets, kManuscript, kVideoTitle, pictureTitle, seedGallery } from "./harness/media-gallery-seed";
import { chooseTheme, css, openArea, openWindow, xpath, xpathLiteral, type WebDriverSession } from "./harness/webdriver";

const { missing, held } = windowSuite("the window media-gallery test");

const kArrowRight = "\uE014";
const kArrowLeft = "\uE012";
const kEscape = "\uE00C";

const tileXpath = (name: string) => `//div[contains(@class, "gallery-tile")][.//span[contains(@class, "gallery-tile__name")][normalize-space(.)=${xpathLiteral(name)}]]`;

const countText = (session: WebDriverSession) => session.execute<string>('return document.querySelector(".gallery-count")?.textContent ?? ""');
const dialogTitle = (session: WebDriverSession) => session.execute<string>('return document.querySelector("dialog[open] h2, dialog[open] .ui-dialog__title")?.textContent ?? ""');
const imageLoaded = (session: WebDriverSession, image: string) =>
  session.execute<boolean>("return arguments[0].complete && arguments[0].naturalWidth > 0", [{ "element-6066-11e4-a52e-4f735466cecf": image }]);

describe.skipIf(missing !== undefined)("the media gallery in the real window", () => {
  it("scrolls, filters, previews and inserts from two thousand assets, and reads well in both themes and languages", async () => {
    const home = (held.home = createTempHome());
    const seeding = await startBackend({ home });
    try {
      await seedGallery(seeding, home);
    } finally {
      await seeding.stop();
    }
    const win = (held.win = await openWindow({ home, screen: "1280x900" }));
    const { session } = win;
    const all = `共 ${kAssets.toLocaleString("en-US")} 个`;

    await openArea(session, "媒体");
    await session.waitFor(async () => (await countText(session)) === all, 60_000, "the library's count");
    // The video's frame, through the window's asset scheme, and its length.
    const frame = await session.find(xpath(`${tileXpath(kVideoTitle)}//img`), 60_000);
    await session.waitFor(() => imageLoaded(session, frame), 30_000, "the video's still loaded");
    const source = decodeURIComponent(String(await session.attribute(frame, "src")));
    expect(source).toMatch(/^vantor-asset:\/\/asset\//);
    expect(source).toContain(path.join(galleryPaths(home).media, "thumbnails"));
    expect(await session.text(await session.findOne(xpath(`${tileXpath(kVideoTitle)}//*[contains(@class, "gallery-tile__badge")]`)))).toBe("▶ 0:03");
    const drawn = await session.execute<number>('return document.querySelectorAll(".gallery-tile").length');
    expect(drawn).toBeLessThan(120);
    await session.screenshot("window-media-gallery-top");

    // To the end, page after page: the oldest picture's still loads.
    await session.waitFor(
      async () => {
        await session.execute('const grid = document.querySelector(".gallery-grid"); grid.scrollTo(0, grid.scrollHeight);');
        return (await session.findAll(xpath(tileXpath(pictureTitle(1))))).length === 1;
      },
      90_000,
      "the last tile",
    );
    const oldest = await session.find(xpath(`${tileXpath(pictureTitle(1))}//img`), 60_000);
    await session.waitFor(() => imageLoaded(session, oldest), 30_000, "the oldest still loaded");
    await session.screenshot("window-media-gallery-end");

    // Narrowed to the videos, then back.
    await session.click(await session.find(xpath('//div[@aria-label="类型"]//button[normalize-space(.)="视频"]')));
    await session.waitFor(async () => (await countText(session)) === "筛选出 1 个", 30_000, "one video");
    await session.click(await session.find(xpath('//div[@aria-label="类型"]//button[normalize-space(.)="全部"]')));
    await session.waitFor(async () => (await countText(session)) === all, 30_000, "everything again");

    // The manuscript being written, then a picture from the gallery into it.
    await session.execute(`location.hash = ${JSON.stringify(`#/manuscripts?open=${encodeURIComponent(kManuscript)}`)}`);
    await session.find(css(".cm-content"), 60_000);
    await openArea(session, "媒体");
    const newest = pictureTitle(kAssets - 2);
    await session.click(await session.find(xpath(`${tileXpath(newest)}//button`), 60_000));
    await session.waitFor(async () => (await dialogTitle(session)) === newest, 30_000, "the preview");
    await session.typeKeys(kArrowRight);
    await session.waitFor(async () => (await dialogTitle(session)) === pictureTitle(kAssets - 3), 30_000, "the next asset");
    await session.typeKeys(kArrowLeft);
    await session.waitFor(async () => (await dialogTitle(session)) === newest, 30_000, "back again");
    await session.screenshot("window-media-gallery-preview");
    await session.typeKeys(kEscape);
    await session.waitFor(async () => (await session.findAll(css("dialog[open]"))).length === 0, 30_000, "the preview closed");
    await session.click(await session.find(xpath(`${tileXpath(newest)}//button`)));
    await session.click(await session.find(xpath('//dialog[@open]//button[normalize-space(.)="插入稿件"]')));
    const file = path.join(galleryPaths(home).workspace, "manuscripts", kManuscript);
    const picture = path.join(galleryPaths(home).media, "imports", `picture-${kAssets - 2}.png`);
    await session.waitFor(async () => fs.readFileSync(file, "utf8").includes(`![${newest}](<${picture}>)`), 30_000, "the picture in the manuscript");

    // Both themes, both languages.
    for (const theme of ["light", "dark"] as const) {
      await chooseTheme(session, theme);
      await openArea(session, "媒体");
      await session.waitFor(async () => (await countText(session)) === all, 60_000, "the library");
      await session.screenshot(`window-media-gallery-zh-CN-${theme}`);
    }
    await session.click(await session.find(css('select[data-testid="language-switch"] option[value="en"]')));
    await session.find(xpath('//h1[normalize-space(.)="Media"]'), 30_000);
    await session.waitFor(async () => (await countText(session)) === `${kAssets.toLocaleString("en-US")} items`, 60_000, "the English count");
    await session.screenshot("window-media-gallery-en-dark");
    await session.click(await session.find(xpath(`${tileXpath(kVideoTitle)}//button`)));
    await session.find(css("dialog[open] video"), 30_000);
    await session.screenshot("window-media-gallery-en-preview-dark");
  });
});
