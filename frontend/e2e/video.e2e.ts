// The video package editor as a user drives it: the built page in Chromium against the
// real back end, a package made through the back end's channels, and the editor opened
// by its address (the manuscripts screen opens packages the same way).
import fs from "node:fs";
import path from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, resultsDir, type AppRun, type TempHome } from "./harness";
import { editorAddress, readEditorProject, seedVideoPackage, videoWorkspacePaths } from "./harness/video-fixture";
import { recordProgressScript } from "./harness/video-progress";
import { startSpeechStub } from "./harness/video-speech-stub";

afterAll(closeBrowser);

const editor = (page: Page) => page.getByRole("region", { name: "视频编辑器" });
const lane = (page: Page, track: string) => page.getByRole("list", { name: new RegExp(`^(轨道 ${track} 的片段|Clips of track ${track})$`) });
const clipButtons = (page: Page, track: string) => lane(page, track).getByRole("button");
const visible = (locator: Locator, timeout = 30_000) => locator.first().waitFor({ state: "visible", timeout });
const gone = (locator: Locator, timeout = 30_000) => expect.poll(() => locator.count(), { timeout }).toBe(0);
const saved = (page: Page) => expect.poll(() => page.getByRole("status").filter({ hasText: /^(已保存|Saved)$/ }).count(), { timeout: 30_000 }).toBe(1);

async function clipLabels(page: Page, track: string): Promise<string[]> {
  return (await clipButtons(page, track).all()).length === 0
    ? []
    : Promise.all((await clipButtons(page, track).all()).map((button) => button.getAttribute("aria-label").then((text) => text ?? "")));
}

// Puts the playhead at `seconds` by clicking the ruler where that instant is drawn.
async function clickRulerAt(page: Page, seconds: number, pxPerSecond = 60): Promise<void> {
  const ruler = page.getByRole("slider", { name: "播放头" });
  const box = (await ruler.boundingBox())!;
  await ruler.click({ position: { x: seconds * pxPerSecond, y: box.height / 2 } });
}

// The system opener is a script that writes down what it was asked to open, so nothing
// outside the test starts.
function fakeOpener(home: TempHome): { env: Record<string, string>; opened: string } {
  const bin = path.join(home.root, "bin");
  const opened = path.join(home.root, "opened.txt");
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  return { env: { PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}` }, opened };
}

async function openEditor(home: TempHome, name: string, colorScheme: "light" | "dark" = "light"): Promise<AppRun> {
  const app = await openApp({
    home,
    env: fakeOpener(home).env,
    colorScheme,
    path: editorAddress(name),
    waitFor: null,
    before: (backend) => seedVideoPackage(backend, home, name).then(() => undefined),
  });
  await editor(app.page).getByRole("heading", { name }).waitFor({ timeout: 60_000 });
  return app;
}

async function axeClean(app: AppRun): Promise<void> {
  expect(app.describeAxe(await app.axe())).toEqual([]);
}

describe("the video package editor", () => {
  let home: TempHome;
  let app: AppRun;
  beforeAll(async () => {
    home = createTempHome();
    app = await openEditor(home, "demo");
  });
  afterAll(async () => {
    await app?.close();
    home?.remove();
  });

  it("adds a library clip, splits it at the playhead, keeps the split over a reload, and undo puts the clip back whole", async () => {
    const { page } = app;
    await page.getByRole("button", { name: "把 clip.mp4 添加到时间线" }).click();
    await expect.poll(() => clipLabels(page, "V1")).toEqual(["片段 clip.mp4，0:00.0 至 0:03.0"]);
    await saved(page);

    // The split needs the playhead inside the clip; before that the button says why not.
    await clipButtons(page, "V1").first().click();
    await expect.poll(() => page.getByRole("button", { name: "在播放头处分割" }).isDisabled()).toBe(true);
    await clickRulerAt(page, 1.2);
    await expect.poll(() => page.getByRole("slider", { name: "播放头" }).getAttribute("aria-valuetext")).toBe("0:01.2");
    await page.getByRole("button", { name: "在播放头处分割" }).click();
    await expect.poll(() => clipLabels(page, "V1")).toEqual(["片段 clip.mp4，0:00.0 至 0:01.2", "片段 clip.mp4，0:01.2 至 0:03.0"]);
    await saved(page);
    await app.screenshot("video-split");

    // What the back end stored: two clips, the second starting 1.2 s into the media.
    const media = readEditorProject(home, "demo").items.filter((item) => item.type === "media");
    expect(media.map((item) => [item.fromMs, item.durationMs, item.trimInMs])).toEqual([
      [0, 1200, 0],
      [1200, 1800, 1200],
    ]);

    await app.reload();
    await editor(page).getByRole("heading", { name: "demo" }).waitFor();
    await expect.poll(() => clipLabels(page, "V1")).toEqual(["片段 clip.mp4，0:00.0 至 0:01.2", "片段 clip.mp4，0:01.2 至 0:03.0"]);

    await page.getByRole("button", { name: "撤销" }).click();
    await expect.poll(() => clipLabels(page, "V1")).toEqual(["片段 clip.mp4，0:00.0 至 0:03.0"]);
    // The undo is the back end's: a reload shows the clip whole, and redo splits it again.
    await app.reload();
    await editor(page).getByRole("heading", { name: "demo" }).waitFor();
    await expect.poll(() => clipLabels(page, "V1")).toEqual(["片段 clip.mp4，0:00.0 至 0:03.0"]);
    await page.getByRole("button", { name: "重做" }).click();
    await expect.poll(() => clipLabels(page, "V1")).toHaveLength(2);
    // The keyboard's undo does the same from the timeline.
    await clipButtons(page, "V1").first().focus();
    await page.keyboard.press("Control+z");
    await expect.poll(() => clipLabels(page, "V1")).toHaveLength(1);
    await app.screenshot("video-undone");
    expect(app.problems()).toEqual([]);
  });

  it("words a refused clip timing in the language chosen after the refusal", async () => {
    const { page } = app;
    await clipButtons(page, "V1").first().click();
    const duration = page.getByRole("textbox", { name: "时长（秒）" });
    const before = await duration.inputValue();
    await duration.fill("abc");
    await duration.press("Enter");
    const inspector = page.getByRole("complementary", { name: /^(片段属性|Clip settings)$/ });
    await expect.poll(() => inspector.textContent()).toContain("请输入不小于下限的秒数");
    await page.getByLabel("界面语言").selectOption("en");
    await expect.poll(() => inspector.textContent()).toContain("Enter a number of seconds no lower than the minimum");
    expect(await inspector.textContent()).not.toMatch(/[\u4e00-\u9fff]/);
    await app.screenshot("video-refused-seconds-en");
    await page.getByLabel("Language").selectOption("zh-CN");
    await page.getByRole("textbox", { name: "时长（秒）" }).fill(before);
    await page.getByRole("textbox", { name: "时长（秒）" }).press("Enter");
    await expect.poll(() => inspector.textContent()).not.toContain("请输入不小于下限的秒数");
  });

  it("moves and trims clips by dragging them and their edges, the first video track staying gapless", async () => {
    const { page } = app;
    // A second clip follows the first on the magnetic first video track.
    await page.getByRole("button", { name: "把 clip.mp4 添加到时间线" }).click();
    await expect.poll(() => clipLabels(page, "V1")).toEqual(["片段 clip.mp4，0:00.0 至 0:03.0", "片段 clip.mp4，0:03.0 至 0:06.0"]);
    await saved(page);
    const first = lane(page, "V1").locator("[role=listitem]").first();
    const firstId = await first.getAttribute("data-item");
    const labelOf = (id: string | null) => lane(page, "V1").locator(`[data-item="${id}"] button`).getAttribute("aria-label");
    // Dragging the first clip past the start of the second puts it behind the second.
    const box = (await first.boundingBox())!;
    await page.mouse.move(box.x + 30, box.y + box.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 7; step += 1) await page.mouse.move(box.x + 30 + step * 30, box.y + box.height / 2);
    await page.mouse.up();
    await expect.poll(() => labelOf(firstId)).toBe("片段 clip.mp4，0:03.0 至 0:06.0");
    // Dragging the end of the clip now first half a second to the left: the one after it follows.
    const front = lane(page, "V1").locator("[role=listitem]").filter({ has: page.getByRole("button", { name: "片段 clip.mp4，0:00.0 至 0:03.0" }) });
    const frontBox = (await front.boundingBox())!;
    await page.mouse.move(frontBox.x + frontBox.width - 2, frontBox.y + frontBox.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 3; step += 1) await page.mouse.move(frontBox.x + frontBox.width - 2 - step * 10, frontBox.y + frontBox.height / 2);
    await page.mouse.up();
    await expect.poll(() => clipLabels(page, "V1").then((labels) => [...labels].sort())).toEqual(["片段 clip.mp4，0:00.0 至 0:02.5", "片段 clip.mp4，0:02.5 至 0:05.5"]);
    await saved(page);
    const media = readEditorProject(home, "demo").items.filter((item) => item.type === "media");
    expect(media.map((item) => [item.fromMs, item.durationMs]).sort((a, b) => Number(a[0]) - Number(b[0]))).toEqual([
      [0, 2500],
      [2500, 3000],
    ]);
    // The keyboard deletes the focused clip, the rest closes up, and undo brings it back.
    await lane(page, "V1").getByRole("button", { name: "片段 clip.mp4，0:00.0 至 0:02.5" }).press("Delete");
    await expect.poll(() => clipLabels(page, "V1")).toEqual(["片段 clip.mp4，0:00.0 至 0:03.0"]);
    await saved(page);
    await page.getByRole("button", { name: "撤销" }).click();
    await expect.poll(() => clipLabels(page, "V1").then((labels) => [...labels].sort())).toEqual(["片段 clip.mp4，0:00.0 至 0:02.5", "片段 clip.mp4，0:02.5 至 0:05.5"]);
  });

  it("adds a marker at the playhead, renames it and deletes it", async () => {
    const { page } = app;
    await clickRulerAt(page, 2);
    await page.getByRole("textbox", { name: "新标记名称" }).fill("高潮");
    await page.getByRole("button", { name: "在播放头处添加标记" }).click();
    const name = page.getByRole("textbox", { name: "0:02.0 处标记的名称" });
    await expect.poll(() => name.inputValue()).toBe("高潮");
    await name.fill("结尾");
    await name.blur();
    await expect.poll(async () => (readEditorProject(home, "demo") as unknown as { markers: { label: string; frame: number }[] }).markers).toEqual([
      expect.objectContaining({ label: "结尾", frame: 60 }),
    ]);
    await app.screenshot("video-marker");
    await page.getByRole("button", { name: "删除 0:02.0 处的标记" }).click();
    await expect.poll(() => page.getByText("还没有标记。").count()).toBe(1);
  });

  it("edits subtitles as text, says why transcription cannot run without a speech service, and transcribes a clip once one is set up", async () => {
    const { page } = app;
    await clickRulerAt(page, 8);
    await page.getByRole("tab", { name: "字幕" }).click();
    await page.getByRole("button", { name: "在播放头处添加字幕" }).click();
    const cue = page.getByRole("textbox", { name: "0:08.0 – 0:10.0 的字幕文字" });
    // A cue is text: markup typed or transcribed into it never becomes part of the page.
    await cue.fill('<img src=x onerror="window.__hit=1">你好');
    await cue.blur();
    await saved(page);
    const cues = readEditorProject(home, "demo").items.filter((item) => item.type === "subtitle");
    expect(cues.map((item) => [item.text, item.fromMs])).toEqual([['<img src=x onerror="window.__hit=1">你好', 8000]]);
    await page.getByRole("tab", { name: "时间线" }).click();
    expect(await page.locator(".video-timeline img").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();

    await page.getByRole("tab", { name: "字幕" }).click();
    await page.getByRole("button", { name: "识别字幕" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toContain("还没有配置语音转写服务");
    await page.getByRole("button", { name: "知道了" }).click();

    // With a speech service set up, the clip's speech becomes cues on the subtitle track,
    // placed where the clip plays them: the clip chosen first starts at 2.5 s.
    const speech = await startSpeechStub("1\n00:00:00,200 --> 00:00:01,000\n第一句\n\n2\n00:00:01,500 --> 00:00:02,400\n<b>第二句</b>\n");
    try {
      await app.backend.invoke("db:save-settings", { transcription_endpoint: speech.url, transcription_model: "whisper-stub", transcription_key: "sk-speech" });
      await page.getByRole("button", { name: "识别字幕" }).click();
      await page.getByText("已写入 2 条字幕。").waitFor({ timeout: 60_000 });
      expect(speech.requests).toHaveLength(1);
      expect(speech.requests[0]!.bytes).toBeGreaterThan(10_000);
      expect(speech.requests[0]!.body).toContain("whisper-stub");
      await expect.poll(() => page.getByRole("textbox", { name: "0:02.7 – 0:03.5 的字幕文字" }).inputValue()).toBe("第一句");
      await expect.poll(() => page.getByRole("textbox", { name: "0:04.0 – 0:04.9 的字幕文字" }).inputValue()).toBe("<b>第二句</b>");
      // The cue added by hand stays; transcribed cues are edited like any other.
      await expect.poll(() => page.getByRole("list").filter({ has: page.getByRole("textbox") }).getByRole("listitem").count()).toBe(3);
      const second = page.getByRole("textbox", { name: "0:04.0 – 0:04.9 的字幕文字" });
      await second.fill("第二句，改过");
      await second.blur();
      await saved(page);
      const texts = readEditorProject(home, "demo").items.filter((item) => item.type === "subtitle").map((item) => item.text);
      expect(texts).toEqual(expect.arrayContaining(["第一句", "第二句，改过"]));
      expect(await page.locator(".video-subtitles b").count()).toBe(0);
      await app.screenshot("video-subtitles");
    } finally {
      await speech.close();
    }
  });

  it("composes the scene: refuses a bad frame rate, then saves the overlay and background the render uses", async () => {
    const { page } = app;
    await page.getByRole("tab", { name: "场景" }).click();
    const fps = page.getByRole("textbox", { name: "帧率" });
    await fps.fill("0");
    await expect.poll(() => page.getByText("请输入 1 到 120 之间的整数").count()).toBe(1);
    expect(await page.getByRole("button", { name: "保存场景" }).isDisabled()).toBe(true);
    await fps.fill("30");
    await page.getByRole("textbox", { name: "背景颜色" }).fill("#112233");
    await page.getByRole("textbox", { name: "叠加标题" }).first().fill("开场");
    await page.getByRole("button", { name: "保存场景" }).click();
    await page.getByText("场景已保存").waitFor();
    const scene = JSON.parse(fs.readFileSync(path.join(videoWorkspacePaths(home).manuscripts, "demo", "remotion.scene.json"), "utf8")) as {
      backgroundColor: string;
      fps: number;
      scenes: { overlayTitle: string }[];
    };
    expect([scene.backgroundColor, scene.fps, scene.scenes[0]?.overlayTitle]).toEqual(["#112233", 30, "开场"]);
    await app.screenshot("video-scene");
  });

  it("renders the 3 s package, its percentage rising, and plays the finished file", async () => {
    const { page } = app;
    await page.getByRole("tab", { name: "导出" }).click();
    // Every percentage the bar shows, as the page draws it.
    await page.evaluate(recordProgressScript);
    await page.getByRole("button", { name: "导出视频" }).click();
    await page.getByText("导出完成", { exact: true }).waitFor({ timeout: 120_000 });
    const percents = await page.evaluate(() => (window as unknown as { __percents: number[] }).__percents);
    console.log(`the bar showed ${percents.join(", ")} %`);
    expect(percents.length).toBeGreaterThanOrEqual(2);
    expect(percents.some((value) => value > 0)).toBe(true);
    expect([...percents].sort((a, b) => a - b)).toEqual(percents);

    const player = page.getByLabel("导出的视频");
    await expect.poll(() => player.evaluate((node: HTMLVideoElement) => node.readyState), { timeout: 30_000 }).toBeGreaterThanOrEqual(1);
    const duration = await player.evaluate((node: HTMLVideoElement) => node.duration);
    expect(duration).toBeGreaterThan(2.5);
    expect(duration).toBeLessThan(3.5);
    const output = (await page.locator(".video-render__path code").textContent()) ?? "";
    expect(output).toMatch(/manuscripts\/demo\/exports\/demo-remotion-\d+\.mp4$/);
    // The system's player gets the same file.
    await page.getByRole("button", { name: "用系统播放器打开" }).click();
    const opened = path.join(home.root, "opened.txt");
    await expect.poll(() => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").trim() : "")).toBe(output);
    await app.screenshot("video-rendered");
    await axeClean(app);
    expect(app.problems()).toEqual([]);
  });

  it("has no serious accessibility violation on the timeline and the scene (light)", async () => {
    const { page } = app;
    await page.getByRole("tab", { name: "场景" }).click();
    await page.getByRole("button", { name: "保存场景" }).waitFor();
    await axeClean(app);
    await page.getByRole("tab", { name: "时间线" }).click();
    await clipButtons(page, "V1").first().click();
    await axeClean(app);
    await app.screenshot("video-light");
  });
  it("says what is wrong with an address that names no package, or a place outside the manuscripts", async () => {
    const { page } = app;
    for (const [name, text] of [
      ["missing", "无法打开这个视频稿件：这不是图文、长文或视频稿件"],
      ["../outside", "无法打开这个视频稿件：路径不在稿件目录内"],
    ]) {
      await page.goto(`${app.url}${editorAddress(name!)}`);
      await expect.poll(() => page.getByRole("alert").textContent(), { timeout: 30_000 }).toContain(text);
    }
    await app.screenshot("video-bad-address");
    expect(app.problems()).toEqual([]);
  });
});

describe("one video package in two windows", () => {
  it("refuses a save over the project the other window changed, shows both, and keeps, merges or takes on the user's word", async () => {
    const home = createTempHome();
    const app = await openEditor(home, "shared");
    const other = await app.browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const first = app.page;
      const second = await other.newPage();
      await second.goto(`${app.url}${editorAddress("shared")}`, { waitUntil: "load", timeout: 60_000 });
      await editor(second).getByRole("heading", { name: "shared" }).waitFor({ timeout: 60_000 });
      const add = (page: Page) => page.getByRole("button", { name: "把 clip.mp4 添加到时间线" }).click();
      const stored = () => readEditorProject(home, "shared").items.filter((item) => item.type === "media").length;
      const conflict = (page: Page) => page.getByRole("alert").filter({ hasText: "这篇稿件已在别处修改" });

      // The first window adds two clips; the second, loaded before, adds one: refused,
      // with the stored project beside its own, and the file keeps the first's two.
      await add(first);
      await add(first);
      await expect.poll(() => clipLabels(first, "V1")).toHaveLength(2);
      await saved(first);
      await add(second);
      await visible(conflict(second));
      await visible(second.getByRole("status").filter({ hasText: "未保存：这个视频已在别处修改" }));
      expect(await second.getByTestId("conflict-theirs").textContent()).toContain('"items"');
      expect(stored()).toBe(2);
      await second.screenshot({ path: path.join(resultsDir, "video-conflict.png") });
      // Nothing else is saved or undone over it until the user picks.
      await expect.poll(() => second.getByRole("button", { name: "撤销" }).isDisabled()).toBe(true);
      await conflict(second).getByRole("button", { name: "保留我的版本" }).click();
      await saved(second);
      await gone(conflict(second));
      expect(stored()).toBe(1);

      // The first window, behind now, merges by hand: the stored project stays in view,
      // its own stays on the timeline, and its next edit saves over the stored one.
      await add(first);
      await visible(conflict(first));
      expect(stored()).toBe(1);
      await conflict(first).getByRole("button", { name: "手动合并" }).click();
      await visible(first.getByRole("heading", { name: "正在手动合并" }));
      await first.screenshot({ path: path.join(resultsDir, "video-conflict-merging.png") });
      await add(first);
      await saved(first);
      await gone(first.getByRole("heading", { name: "正在手动合并" }));
      await expect.poll(() => clipLabels(first, "V1")).toHaveLength(4);
      expect(stored()).toBe(4);

      // The second window, behind again, takes the stored project.
      await add(second);
      await visible(conflict(second));
      await conflict(second).getByRole("button", { name: "采用文件中的版本" }).click();
      await gone(conflict(second));
      await expect.poll(() => clipLabels(second, "V1")).toHaveLength(4);
      expect(stored()).toBe(4);
      await add(second);
      await saved(second);
      expect(stored()).toBe(5);
    } finally {
      await other.close();
      await app.close();
      home.remove();
    }
  });
});

describe("the video package editor in the dark", () => {
  it("has no serious accessibility violation with a split clip, subtitles and a scene, and keeps its tracks in English", async () => {
    const home = createTempHome();
    const app = await openEditor(home, "night", "dark");
    try {
      const { page } = app;
      await page.getByRole("button", { name: "把 clip.mp4 添加到时间线" }).click();
      await clipButtons(page, "V1").first().click();
      await clickRulerAt(page, 1.5);
      await page.getByRole("button", { name: "在播放头处分割" }).click();
      await expect.poll(() => clipLabels(page, "V1")).toHaveLength(2);
      await saved(page);
      await axeClean(app);
      await app.screenshot("video-dark");
      for (const tab of ["字幕", "场景", "导出"]) {
        await page.getByRole("tab", { name: tab }).click();
        await axeClean(app);
      }
      await page.getByRole("tab", { name: "场景" }).click();
      await app.screenshot("video-dark-scene");
      // In English every text of the editor follows.
      await page.getByTestId("language-switch").selectOption("en");
      await page.getByRole("tab", { name: "Timeline" }).click();
      await expect.poll(() => clipLabels(page, "V1")).toEqual(["Clip clip.mp4, 0:00.0 to 0:01.5", "Clip clip.mp4, 0:01.5 to 0:03.0"]);
      await axeClean(app);
      await app.screenshot("video-dark-english");

      // A second video track takes a clip moved there from its settings; it keeps its
      // start there, and the first track closes up. An empty track can be deleted.
      await page.getByRole("button", { name: "Add track" }).click();
      await expect.poll(() => lane(page, "V2").count()).toBe(1);
      await clipButtons(page, "V1").nth(1).click();
      await page.getByRole("combobox", { name: "Track", exact: true }).selectOption("V2");
      await expect.poll(() => clipLabels(page, "V2")).toEqual(["Clip clip.mp4, 0:01.5 to 0:03.0"]);
      expect(await clipLabels(page, "V1")).toEqual(["Clip clip.mp4, 0:00.0 to 0:01.5"]);
      await page.getByRole("combobox", { name: "New track kind" }).selectOption("audio");
      await page.getByRole("button", { name: "Add track" }).click();
      await page.getByRole("button", { name: "Delete empty track A1" }).click();
      await expect.poll(() => lane(page, "A1").count()).toBe(0);
      expect(await page.getByRole("button", { name: "Delete empty track V2" }).count()).toBe(0);
      await saved(page);
      const stored = readEditorProject(home, "night") as unknown as { tracks: { id: string }[]; items: { trackId: string; type: string }[] };
      expect(stored.tracks.map((track) => track.id)).toEqual(["M1", "V1", "V2"]);
      expect(stored.items.filter((item) => item.type === "media").map((item) => item.trackId).sort()).toEqual(["V1", "V2"]);
      expect(app.problems()).toEqual([]);
    } finally {
      await app.close();
      home.remove();
    }
  });
});


describe("a subtitle being typed", () => {
  it("survives a reload with the focus still in its box, and is saved once the box is left", async () => {
    const home = createTempHome();
    const app = await openEditor(home, "demo");
    try {
      const { page } = app;
      const subtitles = () => page.locator(".video-subtitles textarea");
      const stored = () => readEditorProject(home, "demo").items.filter((item) => item.type === "subtitle").map((item) => item.text);
      await page.getByRole("tab", { name: "字幕" }).click();
      await page.getByRole("button", { name: "在播放头处添加字幕" }).click();
      await expect.poll(stored, { timeout: 30_000 }).toEqual(["新字幕"]);
      await subtitles().first().fill("我的第一句字幕");
      // Still in the box: nothing has been handed on yet.
      expect(stored()).toEqual(["新字幕"]);
      await app.reload();
      await editor(page).getByRole("heading", { name: "demo" }).waitFor({ timeout: 60_000 });
      await page.getByRole("tab", { name: "字幕" }).click();
      await expect.poll(() => subtitles().first().inputValue(), { timeout: 30_000 }).toBe("我的第一句字幕");
      await app.screenshot("video-subtitle-draft-kept");
      await subtitles().first().focus();
      await subtitles().first().blur();
      await expect.poll(stored, { timeout: 30_000 }).toEqual(["我的第一句字幕"]);
      // Saved: a reload shows the project's text, with no draft left over it.
      await app.reload();
      await editor(page).getByRole("heading", { name: "demo" }).waitFor({ timeout: 60_000 });
      await page.getByRole("tab", { name: "字幕" }).click();
      await expect.poll(() => subtitles().first().inputValue(), { timeout: 30_000 }).toBe("我的第一句字幕");
      expect(await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("vantor.video.cue-draft:")))).toEqual([]);
    } finally {
      await app.close();
      home.remove();
    }
  });
});

describe("the editor's media library panel", () => {
  it("lists a large library a page at a time and shows the rest when asked", async () => {
    const home = createTempHome();
    const app = await openApp({
      home,
      path: editorAddress("paged"),
      waitFor: null,
      before: async (backend) => {
        // 250 earlier imports in the workspace's catalogue, read into the library when the
        // package's clip is added to it.
        const media = path.join(videoWorkspacePaths(home).workspace, "media");
        fs.mkdirSync(media, { recursive: true });
        const assets = Array.from({ length: 250 }, (_, i) => ({
          absolutePath: path.join(media, "imports", `${i}.mp4`), id: `media-${i}`, mimeType: "video/mp4", relativePath: `imports/${i}.mp4`,
          source: "imported", title: `Earlier clip ${i}`, exists: false,
          createdAt: `2026-12-01T10:${String(Math.floor(i / 60)).padStart(2, "0")}:${String(i % 60).padStart(2, "0")}Z`, updatedAt: "2026-12-01T10:00:00Z",
        }));
        fs.writeFileSync(path.join(media, "catalog.json"), JSON.stringify({ assets, version: 1 }));
        await seedVideoPackage(backend, home, "paged");
      },
    });
    try {
      const { page } = app;
      await editor(page).getByRole("heading", { name: "paged" }).waitFor({ timeout: 60_000 });
      const panel = page.getByRole("region", { name: "媒体库" });
      const rows = panel.getByRole("listitem");
      // The newest first: the package's own clip heads the first page.
      await expect.poll(() => rows.count(), { timeout: 30_000 }).toBe(200);
      await expect.poll(() => rows.first().textContent()).toContain("clip.mp4");
      await panel.getByRole("button", { name: "显示更多" }).click();
      await expect.poll(() => rows.count()).toBe(251);
      await expect.poll(() => panel.getByRole("button", { name: "显示更多" }).count()).toBe(0);
      await panel.getByRole("button", { name: "把 Earlier clip 0 添加到时间线" }).waitFor();
    } finally {
      await app.close();
      home.remove();
    }
  });
});
