// A draft made into a short video with one click, as a creator does it: the built page in
// Chromium against the real back end. A manuscript of three headings and a picture opens
// in the video editor as a package of three scenes titled by the headings, a subtitle per
// sentence and the picture on the timeline; text typed and not yet saved is in it too.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, openApp, type AppRun } from "./harness";
import { solidPng } from "./harness/png";

const kDraft = [
  "# 为什么做燕麦杯",
  "",
  "早上总是来不及。燕麦杯前一晚就能做好！",
  "",
  "## 需要准备什么",
  "",
  "![燕麦杯](<pics/oats.png>)",
  "",
  "燕麦、牛奶和水果。约 3.5 分钟就够了。",
  "",
  "## 怎么做",
  "",
  "第二天早上加上水果就行。",
  "",
].join("\n");

let app: AppRun;
let page: Page;
let manuscripts = "";

beforeAll(async () => {
  app = await openApp({
    path: "/#/manuscripts",
    waitFor: ".ms-tree",
    before: async (backend, home) => {
      const workspace = path.join(home.home, "Documents", "Vantor", "ws");
      manuscripts = path.join(workspace, "manuscripts");
      fs.mkdirSync(path.join(manuscripts, "pics"), { recursive: true });
      fs.writeFileSync(path.join(manuscripts, "pics", "oats.png"), solidPng(64, 48, [220, 180, 90]));
      fs.writeFileSync(path.join(manuscripts, "breakfast.md"), kDraft);
      await backend.invoke("db:save-settings", { workspace_dir: workspace });
    },
  });
  page = app.page;
});

afterAll(async () => {
  await app?.close();
  await closeBrowser();
});

const editor = () => page.getByRole("region", { name: "视频编辑器" });

describe("转成短视频", () => {
  it("makes the draft a package of three scenes, a subtitle per sentence and its picture, open in the video editor", async () => {
    await page.getByRole("button", { name: /breakfast\.md/ }).click();
    await page.locator(".cm-content").waitFor({ state: "visible", timeout: 60_000 });
    // A last sentence typed and not yet saved goes into the video too.
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("最后撒一点坚果。");
    await page.getByRole("toolbar", { name: "稿件操作" }).getByRole("button", { name: "转成短视频" }).click();

    await editor().waitFor({ timeout: 60_000 });
    await expect.poll(() => page.evaluate(() => new URLSearchParams(location.hash.split("?")[1]).get("video"))).toBe("breakfast 短视频");
    expect(fs.readFileSync(path.join(manuscripts, "breakfast.md"), "utf8")).toContain("最后撒一点坚果。");
    // The picture on the timeline, once per scene.
    await expect.poll(() => page.getByRole("list", { name: "轨道 V1 的片段" }).getByRole("button").count(), { timeout: 30_000 }).toBe(3);
    await app.screenshot("short-video-timeline");

    await page.getByRole("tab", { name: "字幕" }).click();
    const cues = page.getByRole("textbox", { name: /的字幕文字$/ });
    await expect.poll(() => cues.count(), { timeout: 30_000 }).toBe(6);
    expect(await cues.evaluateAll((boxes) => boxes.map((box) => (box as HTMLInputElement).value))).toEqual([
      "早上总是来不及。",
      "燕麦杯前一晚就能做好！",
      "燕麦、牛奶和水果。",
      "约 3.5 分钟就够了。",
      "第二天早上加上水果就行。",
      "最后撒一点坚果。",
    ]);
    await app.screenshot("short-video-subtitles");

    await page.getByRole("tab", { name: "场景" }).click();
    const titles = page.getByRole("textbox", { name: "叠加标题" });
    await expect.poll(() => titles.count(), { timeout: 30_000 }).toBe(3);
    expect(await titles.evaluateAll((boxes) => boxes.map((box) => (box as HTMLInputElement).value))).toEqual(["为什么做燕麦杯", "需要准备什么", "怎么做"]);
    await app.screenshot("short-video-scenes");
    expect(app.problems()).toEqual([]);
  });
});
