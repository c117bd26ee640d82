// A draft made into a short video with one click in the real desktop window
// (vantor-desktop --automation under a virtual display, driven through WebKitWebDriver):
// a manuscript of three headings and a picture opens in the video editor as a package of
// three scenes, a subtitle per sentence and the picture on the timeline.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { solidPng } from "./harness/png";
import { css, openWindow, xpath, type WebDriverSession } from "./harness/webdriver";

const { missing, held } = windowSuite("the window short-video test");

const kDraft = "# 为什么做燕麦杯\n\n早上总是来不及。燕麦杯前一晚就能做好！\n\n## 需要准备什么\n\n![燕麦杯](<pics/oats.png>)\n\n燕麦、牛奶和水果。\n\n## 怎么做\n\n第二天早上加上水果就行。\n";

const values = (session: WebDriverSession, selector: string) =>
  session.execute<string[]>("return [...document.querySelectorAll(arguments[0])].map((box) => box.value);", [selector]);

// The values of the fields labelled `label`.
const labelled = (session: WebDriverSession, label: string) =>
  session.execute<string[]>(
    "return [...document.querySelectorAll('label')].filter((l) => l.textContent.trim() === arguments[0]).map((l) => l.control?.value ?? '');",
    [label],
  );

describe.skipIf(missing !== undefined)("转成短视频 in the real window", () => {
  it("makes a package of three scenes, a subtitle per sentence and its picture, and opens it in the video editor", async () => {
    const home = (held.home = createTempHome());
    const workspace = path.join(home.home, "Documents", "Vantor", "ws");
    const manuscripts = path.join(workspace, "manuscripts");
    fs.mkdirSync(path.join(manuscripts, "pics"), { recursive: true });
    fs.writeFileSync(path.join(manuscripts, "pics", "oats.png"), solidPng(64, 48, [220, 180, 90]));
    fs.writeFileSync(path.join(manuscripts, "breakfast.md"), kDraft);
    const seeding = await startBackend({ home });
    try {
      await seeding.invoke("db:save-settings", { workspace_dir: workspace });
    } finally {
      await seeding.stop();
    }

    const win = (held.win = await openWindow({ home }));
    const { session } = win;
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="稿件"]'), 60_000));
      await session.click(await session.find(css('button[data-path="breakfast.md"]'), 30_000));
      await session.find(css(".cm-content"), 30_000);
      await session.click(await session.find(xpath('//*[@role="toolbar" and @aria-label="稿件操作"]//button[normalize-space(.)="转成短视频"]')));
      await session.find(css('section[aria-label="视频编辑器"] h2'), 60_000);
      await session.waitFor(async () => (await session.findAll(css('[aria-label="轨道 V1 的片段"] button'))).length === 3, 30_000, "the picture in each scene");
      await session.screenshot("window-short-video-timeline");
      await session.click(await session.findByRole("tab", "字幕"));
      const cues = '[aria-label$="的字幕文字"]';
      await session.waitFor(async () => (await values(session, cues)).length === 4, 30_000, "a subtitle per sentence");
      expect(await values(session, cues)).toEqual(["早上总是来不及。", "燕麦杯前一晚就能做好！", "燕麦、牛奶和水果。", "第二天早上加上水果就行。"]);
      await session.click(await session.findByRole("tab", "场景"));
      await session.waitFor(async () => (await labelled(session, "叠加标题")).length === 3, 30_000, "three scenes");
      expect(await labelled(session, "叠加标题")).toEqual(["为什么做燕麦杯", "需要准备什么", "怎么做"]);
      await session.screenshot("window-short-video-scenes");
    } catch (error) {
      await session.screenshot("window-short-video-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }
  });
});
