// A knowledge search in the real desktop window (vantor-desktop --automation under a
// virtual display, driven through WebKitWebDriver): the hit of a word on a PDF's second
// page opens its citation on that page.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { waitForIndex } from "./harness/knowledge-app";
import { writeKnowledgeFolder } from "./harness/knowledge-files";
import { byRole, css, openWindow, xpath } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window test");

describe.skipIf(missing !== undefined)("knowledge search in the window", () => {
  it("finds a word on a PDF's second page and cites that page", async () => {
    // The folder is added and indexed before the window opens, by the same program on the
    // same home; the window then finds it as a user who added it yesterday would.
    const home = (held.home = createTempHome());
    const workspace = path.join(home.home, "Documents", "Vantor", "ws");
    fs.mkdirSync(workspace, { recursive: true });
    const docs = writeKnowledgeFolder(path.join(home.root, "docs")).root;
    const seeding = await startBackend({ home });
    await seeding.invoke("db:save-settings", { workspace_dir: workspace });
    await seeding.invoke("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath: docs, name: "docs" });
    await waitForIndex(seeding);
    await seeding.stop();

    const win = (held.win = await openWindow({ home }));
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-knowledge-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win.log()}`);
    };
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="知识库"]'), 60_000));
      await session.find(css('[role="tablist"]'), 30_000);
      await session.findByText("docs", 30_000);
    } catch (error) {
      await failWith("open", error);
    }

    try {
      const box = await session.find(xpath('//label[normalize-space(.)="搜索内容"]/following-sibling::input'));
      await session.sendKeys(box, "betapage");
      // The index may still be checked after the start: search again until it answers.
      await session.waitFor(async () => {
        await session.click(await session.findOne(byRole("button", "搜索")));
        const hits = await session.findAll(css(".knowledge-hit"));
        return hits.length > 0 ? hits : undefined;
      }, 60_000, "a hit of betapage");
      const hit = await session.findOne(css(".knowledge-hit"));
      expect(await session.text(await session.findOne(css(".knowledge-hit__file")))).toBe("report.pdf");
      expect(await session.text(await session.findOne(css(".knowledge-hit__place")))).toBe("第 2 页");
      await session.click(hit);
      const quote = await session.find(css(".knowledge-citation__quote"), 30_000);
      await session.waitFor(async () => (await session.text(quote)).includes("betapage") || undefined, 30_000, "the quoted text");
      expect(await session.text(quote)).toBe("The second page holds betapage figures for the lighthouse.");
      expect(await session.text(await session.findOne(css("[data-place]")))).toBe("第 2 页");
    } catch (error) {
      await failWith("search", error);
    }
    const shot = await session.screenshot("window-knowledge-citation");
    console.log(`the citation in the real window: ${shot}`);
  });
});
