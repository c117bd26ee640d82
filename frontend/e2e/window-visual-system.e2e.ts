// The visual system in the real desktop window: the theme chosen in settings changes the
// home, knowledge (its items and its media library), manuscripts, video editor, Kestrix,
// media, chat, agents and settings screens, with every control drawn by the system, in
// WebKit as in the browser suite's Chromium. Screenshots of each screen in both themes.
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { seedVideoPackage } from "./harness/video-fixture";
import { chooseTheme, css, openArea, openWindow, xpath } from "./harness/webdriver";

const { missing, held } = windowSuite("the window visual-system test");

// Native selects outside the system's field and buttons without its class, as the
// browser suite counts them.
const kUnstyled = `return [
  ...[...document.querySelectorAll("button")].filter((b) => ![...b.classList].some((c) => c.startsWith("ui-")) && !b.closest("[cmdk-root]")),
  ...[...document.querySelectorAll("select")].filter((s) => !s.closest(".ui-field")),
].map((element) => element.outerHTML.slice(0, 120));`;

describe.skipIf(missing !== undefined)("the visual system in the real window", () => {
  it("draws every screen and the video editor with the system's controls in the light and the dark theme", async () => {
    // A video package, so the editor has something to open.
    const home = (held.home = createTempHome());
    const seeding = await startBackend({ home });
    try {
      await seedVideoPackage(seeding, home, "visual-demo");
    } finally {
      await seeding.stop();
    }
    const win = (held.win = await openWindow({ home }));
    const { session } = win;
    const background = () => session.execute<string>("return getComputedStyle(document.body).backgroundColor");
    const seen: string[] = [];
    try {
      for (const theme of ["light", "dark"] as const) {
        await chooseTheme(session, theme);
        seen.push(await background());
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-settings-${theme}`);
        await openArea(session, "工作台");
        // The package stands among the posts and videos.
        await session.find(xpath('//section[@aria-label="图文与短视频"]//*[normalize-space(text())="visual-demo"]'));
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-home-${theme}`);
        await openArea(session, "知识库");
        await session.findByRole("tab", "素材");
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-knowledge-${theme}`);
        await session.click(await session.findByRole("tab", "媒体库"));
        await session.find(xpath('//h2[normalize-space(.)="媒体库"]'));
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-media-library-${theme}`);
        await openArea(session, "稿件");
        await session.find(xpath('//*[@role="toolbar" and @aria-label="稿件操作"]'));
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-manuscripts-${theme}`);
        await session.click(await session.find(css('button[data-path="visual-demo"]')));
        await session.find(css('section[aria-label="视频编辑器"] h2'), 60_000);
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-video-${theme}`);
        await openArea(session, "Kestrix");
        await session.find(xpath('//h2[normalize-space(.)="新建定时任务"]'));
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-kestrix-${theme}`);
        await openArea(session, "媒体");
        await session.find(xpath('//button[normalize-space(.)="全部" and @aria-pressed="true"]'));
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-media-gallery-${theme}`);
        await session.click(await session.findByRole("tab", "生成"));
        await session.find(xpath('//button[normalize-space(.)="图片" and @aria-pressed="true"]'));
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-media-${theme}`);
        await openArea(session, "对话");
        await session.find(xpath('//form//textarea'));
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-chat-${theme}`);
        await openArea(session, "智能体与工具");
        await session.find(xpath('//summary[normalize-space(.)="添加服务"]'));
        expect(await session.execute<string[]>(kUnstyled)).toEqual([]);
        await session.screenshot(`window-visual-agents-${theme}`);
      }
    } catch (error) {
      await session.screenshot("window-visual-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }
    // The theme reached the page: the two backgrounds differ.
    expect(seen[0]).not.toBe(seen[1]);
  });
});
