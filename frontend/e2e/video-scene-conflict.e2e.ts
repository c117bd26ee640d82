// A video's scene written by two writers: the page in Chromium against the real back end,
// and another writer saving the scene through the channel between the page's load and
// its save. The page's save is refused with both versions shown; merging by hand,
// keeping its own or taking the stored one each leave the file as the user chose, and
// nothing either writer wrote is lost unseen.
import fs from "node:fs";
import path from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, resultsDir } from "./harness";
import { editorAddress, seedVideoPackage, videoWorkspacePaths } from "./harness/video-fixture";

afterAll(closeBrowser);

interface StoredScene {
  title: string;
  scenes: { id: string; overlayTitle?: string | null; overlayBody?: string | null }[];
}

const visible = (locator: Locator, timeout = 30_000) => locator.first().waitFor({ state: "visible", timeout });
const gone = (locator: Locator, timeout = 30_000) => expect.poll(() => locator.count(), { timeout }).toBe(0);
const conflict = (page: Page) => page.getByRole("alert").filter({ hasText: "这篇稿件已在别处修改" });
const field = (page: Page, name: string) => page.getByRole("form", { name: "场景" }).getByRole("textbox", { name, exact: true });

describe("one video's scene saved by the page and by another writer", () => {
  it("refuses the page's stale save, shows both scenes, and merges, keeps or takes on the user's word", async () => {
    const home = createTempHome();
    const app = await openApp({
      home,
      path: editorAddress("duet"),
      waitFor: null,
      before: (backend) => seedVideoPackage(backend, home, "duet").then(() => undefined),
    });
    try {
      const { page, backend } = app;
      const stored = (): StoredScene =>
        JSON.parse(fs.readFileSync(path.join(videoWorkspacePaths(home).manuscripts, "duet", "remotion.scene.json"), "utf8")) as StoredScene;
      // The other writer reads the scene's version and saves its patch over it, as a second
      // window does through the channel.
      const otherWriterSaves = async (change: (scene: StoredScene) => Partial<StoredScene>) => {
        const { state } = (await backend.invoke("manuscripts:get-editor-project", { filePath: "duet" })) as {
          state: { remotion: StoredScene; remotionVersion: string };
        };
        const answer = (await backend.invoke("manuscripts:save-remotion-scene", {
          filePath: "duet",
          scene: change(state.remotion),
          baseVersion: state.remotionVersion,
        })) as { success?: boolean };
        expect(answer.success).toBe(true);
      };
      const save = () => page.getByRole("button", { name: "保存场景" }).click();

      await page.getByRole("region", { name: "视频编辑器" }).getByRole("heading", { name: "duet" }).waitFor({ timeout: 60_000 });
      await page.getByRole("button", { name: "把 clip.mp4 添加到时间线" }).click();
      await expect.poll(() => page.getByRole("status").filter({ hasText: /^已保存$/ }).count(), { timeout: 30_000 }).toBe(1);
      await page.getByRole("tab", { name: "场景" }).click();
      await visible(field(page, "叠加标题"));

      // Round one: the other writer names the opening; the page, loaded before, retitles
      // the video and writes the opening's body. Refused: the file keeps the other's.
      await otherWriterSaves((scene) => ({ scenes: [{ ...scene.scenes[0]!, overlayTitle: "对方写的开场" }] }));
      await field(page, "标题").fill("我起的标题");
      await field(page, "叠加正文").fill("我写的正文");
      await save();
      await visible(conflict(page));
      expect(await page.getByTestId("conflict-mine").textContent()).toContain("我写的正文");
      expect(await page.getByTestId("conflict-theirs").textContent()).toContain("对方写的开场");
      expect(stored().scenes[0]?.overlayTitle).toBe("对方写的开场");
      expect(stored().title).not.toBe("我起的标题");
      expect(await field(page, "标题").isDisabled()).toBe(true);
      await page.screenshot({ path: path.join(resultsDir, "video-scene-conflict.png"), fullPage: true });

      // The user merges by hand: the other's opening stays in view, the user copies it into
      // their fields and saves; both texts are in the file.
      await conflict(page).getByRole("button", { name: "手动合并" }).click();
      await visible(page.getByRole("heading", { name: "正在手动合并" }));
      expect(await field(page, "叠加正文").inputValue()).toBe("我写的正文");
      await field(page, "叠加标题").fill("对方写的开场");
      await page.screenshot({ path: path.join(resultsDir, "video-scene-conflict-merging.png"), fullPage: true });
      await save();
      await visible(page.getByRole("status").filter({ hasText: "场景已保存" }));
      await gone(page.getByRole("heading", { name: "正在手动合并" }));
      expect([stored().title, stored().scenes[0]?.overlayTitle, stored().scenes[0]?.overlayBody]).toEqual(["我起的标题", "对方写的开场", "我写的正文"]);

      // Round two: the other writer changes the body again; the page keeps its own.
      await otherWriterSaves((scene) => ({ scenes: [{ ...scene.scenes[0]!, overlayBody: "对方又改的正文" }] }));
      await field(page, "标题").fill("我的第二个标题");
      await save();
      await visible(conflict(page));
      expect(await page.getByTestId("conflict-theirs").textContent()).toContain("对方又改的正文");
      await conflict(page).getByRole("button", { name: "保留我的版本" }).click();
      await gone(conflict(page));
      await visible(page.getByRole("status").filter({ hasText: "场景已保存" }));
      expect([stored().title, stored().scenes[0]?.overlayBody]).toEqual(["我的第二个标题", "我写的正文"]);

      // Round three: the page takes the stored scene; its fields show the other's, and its
      // next save goes over that version without a refusal.
      await otherWriterSaves(() => ({ title: "对方的标题" }));
      await field(page, "叠加正文").fill("不会保存的正文");
      await save();
      await visible(conflict(page));
      await conflict(page).getByRole("button", { name: "采用文件中的版本" }).click();
      await gone(conflict(page));
      await expect.poll(() => field(page, "标题").inputValue()).toBe("对方的标题");
      expect(await field(page, "叠加正文").inputValue()).toBe("我写的正文");
      await field(page, "叠加标题").fill("最后的开场");
      await save();
      await visible(page.getByRole("status").filter({ hasText: "场景已保存" }));
      expect([stored().title, stored().scenes[0]?.overlayTitle, stored().scenes[0]?.overlayBody]).toEqual(["对方的标题", "最后的开场", "我写的正文"]);
      expect(app.problems()).toEqual([]);
    } finally {
      await app.close();
      home.remove();
    }
  });
});
