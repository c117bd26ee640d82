// A render in the real desktop window (vantor-desktop --automation under a virtual
// display, driven through WebKitWebDriver): the package is made through the back end's
// channels first, the editor is opened at its address, and the export runs to the end
// with the finished file shown through the window's asset scheme.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { readEditorProject, seedVideoPackage, videoWorkspacePaths } from "./harness/video-fixture";
import { recordProgressScript } from "./harness/video-progress";
import { css, openWindow } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window test");

// WebKitGTK plays media through GStreamer, whose H.264 decoders come in optional packages.
function hasH264Decoder(): boolean {
  const folders = ["/usr/lib/x86_64-linux-gnu/gstreamer-1.0", "/usr/lib/aarch64-linux-gnu/gstreamer-1.0", "/usr/lib/gstreamer-1.0"];
  return folders.some((folder) => ["libgstlibav.so", "libgstopenh264.so"].some((name) => fs.existsSync(path.join(folder, name))));
}

describe.skipIf(missing !== undefined)("the video editor in the real window", () => {
  it("renders a 3 s package with its progress and plays the finished file", async () => {
    const home = (held.home = createTempHome());
    const seeding = await startBackend({ home });
    try {
      await seedVideoPackage(seeding, home, "window-demo");
    } finally {
      await seeding.stop();
    }

    // The system opener is a script that writes down what it was asked to open.
    const bin = path.join(home.root, "bin");
    const opened = path.join(home.root, "opened.txt");
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    const win = (held.win = await openWindow({ home, env: { PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}` } }));
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-video-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win.log()}`);
    };

    // The window has no address bar: the address is set as a link into the area would.
    await session.execute(`location.hash = "#/manuscripts?video=" + encodeURIComponent(arguments[0]);`, ["window-demo"]);
    try {
      await session.find(css('section[aria-label="视频编辑器"] h2'), 60_000);
      await session.click(await session.findByRole("tab", "导出"));
      // Every percentage the bar shows, as the page draws it.
      await session.execute(recordProgressScript);
      await session.click(await session.findByRole("button", "导出视频"));
      await session.findByText("导出完成", 120_000);
    } catch (error) {
      await failWith("render", error);
    }
    const percents = await session.execute<number[]>("return window.__percents;");
    console.log(`the bar showed ${percents.join(", ")} %`);
    expect(percents.length).toBeGreaterThanOrEqual(2);
    expect([...percents].sort((a, b) => a - b)).toEqual(percents);

    const player = await session.find(css('video[aria-label="导出的视频"]'));
    const source = (await session.attribute(player, "src")) ?? "";
    expect(source.startsWith("vantor-asset://asset/")).toBe(true);
    const output = await session.text(await session.find(css(".video-render__path code")));
    expect(output).toMatch(/manuscripts\/window-demo\/exports\/window-demo-remotion-\d+\.mp4$/);
    expect(fs.statSync(output).size).toBeGreaterThan(1000);
    // The window plays H.264 only where GStreamer has a decoder for it; without one the
    // page says so, and either way the system's player opens the file.
    if (hasH264Decoder()) {
      try {
        await session.waitFor(async () => Number(await session.property(player, "readyState")) >= 1, 60_000, "the finished file loaded");
      } catch (error) {
        await failWith("playback", error);
      }
      const duration = Number(await session.property(player, "duration"));
      expect(duration).toBeGreaterThan(2.5);
      expect(duration).toBeLessThan(3.5);
    } else {
      console.log("no GStreamer H.264 decoder here: the window's own playback is not checked");
      await session.findByText("这个窗口无法播放该文件的编码，可以用系统播放器打开它。", 60_000);
    }
    await session.click(await session.findByRole("button", "用系统播放器打开"));
    await session.waitFor(async () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").trim() !== "", 30_000, "the opener called");
    expect(fs.readFileSync(opened, "utf8").trim()).toBe(output);
    const shot = await session.screenshot("window-video-rendered");
    console.log(`the finished render in the real window: ${shot}`);
  });

  it("refuses a save over a project another writer changed, shows both, and keeps the user's on their word", async () => {
    const home = (held.home = createTempHome());
    const seeding = await startBackend({ home });
    try {
      await seedVideoPackage(seeding, home, "window-shared");
    } finally {
      await seeding.stop();
    }
    const file = path.join(videoWorkspacePaths(home).manuscripts, "window-shared", "editor.project.json");
    const win = (held.win = await openWindow({ home }));
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-video-conflict-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win.log()}`);
    };
    const media = () => readEditorProject(home, "window-shared").items.filter((item) => item.type === "media").length;
    let theirs = "";
    await session.execute(`location.hash = "#/manuscripts?video=" + encodeURIComponent(arguments[0]);`, ["window-shared"]);
    try {
      await session.find(css('section[aria-label="视频编辑器"] h2'), 60_000);
      // Another program changes the project while it is open here.
      const project = JSON.parse(fs.readFileSync(file, "utf8")) as Record<string, unknown>;
      theirs = JSON.stringify({ ...project, title: "另一个程序的标题" }, null, 2);
      fs.writeFileSync(file, theirs);
      await session.click(await session.findByRole("button", "把 clip.mp4 添加到时间线", 30_000));
      await session.findByText("未保存：这个视频已在别处修改", 30_000);
      const other = await session.find(css('[data-testid="conflict-theirs"]'), 30_000);
      expect(await session.text(other)).toContain("另一个程序的标题");
      expect(fs.readFileSync(file, "utf8")).toBe(theirs);
      console.log(`the conflict in the real window: ${await session.screenshot("window-video-conflict")}`);
      await session.click(await session.findByRole("button", "保留我的版本"));
      await session.findByText("已保存", 30_000);
    } catch (error) {
      await failWith("conflict", error);
    }
    expect(media()).toBe(1);
  });
});
