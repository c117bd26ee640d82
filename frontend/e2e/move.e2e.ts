// The one-file move as a creator makes it: the world exported on one computer, then read
// from the first start of a fresh install with its workspace in a new folder, and every
// chat and memory there after the next start.
import path from "node:path";
import { describe, expect, it } from "vitest";
import { closedAfterEach, createTempHome, kReloadCuts, openApp, startBackend, type HeadlessBackend } from "./harness";

const opened = closedAfterEach(kReloadCuts);

async function world(backend: HeadlessBackend) {
  const chats = (await backend.invoke("sessions:list", {})) as { chatSession: { title: string } }[];
  const memories = (await backend.invoke("memory:list", null)) as { content: string }[];
  return { chats: chats.map((c) => c.chatSession.title).sort(), memories: memories.map((m) => m.content).sort() };
}

describe("the move to a new computer", () => {
  it("reads the exported file from the first start of a fresh install into a new workspace folder", async () => {
    const old = createTempHome();
    const file = path.join(old.root, "搬家.tar.zst");
    let before;
    try {
      const backend = await startBackend({ home: old });
      for (const title of ["选题讨论", "脚本修改"]) await backend.invoke("chat:create-session", title);
      await backend.invoke("memory:add", { content: "喜欢短句", type: "fact" });
      before = await world(backend);
      await backend.invoke("backup:export-all", { path: file });
      await backend.stop();

      const run = (opened.run = await openApp({ waitFor: "#first-start-title" }));
      const { page } = run;
      await page.getByText("从另一台电脑搬来？导入导出的文件").click();
      const form = page.getByRole("form", { name: "导入" });
      await form.getByLabel("要导入的文件").fill(file);
      await form.getByLabel("工作区文件夹（留空则用默认位置）").fill(path.join(run.home.root, "新电脑的作品"));
      await form.getByRole("button", { name: "导入" }).click();
      await expect.poll(() => form.textContent(), { timeout: 120_000 }).toContain("导入已准备好：对话 2");
      await run.screenshot("move-import-first-start");
      const restarted = await run.restartBackend();
      expect(await world(restarted)).toEqual(before);
      expect(run.problems()).toEqual([]);
    } finally {
      old.remove();
    }
  });
});
