// The creator's own names on the Chinese knowledge screen, in Chromium against the real
// back end: files imported as copies are named by their own names in the list, the hits,
// the citation and the quote handed to the chat, and a source the program named by its
// kind reads in the page's language.
import fs from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, type AppRun } from "./harness";
import { openKnowledge, waitForIndex } from "./harness/knowledge-app";

afterAll(closeBrowser);

describe("names on the knowledge screen", () => {
  let app: AppRun;
  let stored: string[] = [];
  let workspace = "";
  beforeAll(async () => {
    ({ app, workspace } = await openKnowledge({
      seed: async (backend, _workspace, home) => {
        const guide = path.join(home.root, "guide.md");
        fs.writeFileSync(guide, "# Guide\n\nThe springmarker guide to the trip.\n");
        // Named as the window's file picker names the source it makes.
        const added = (await backend.invoke("knowledge:ingest-document-source", {
          kind: "copied-file",
          paths: [guide],
          name: "Imported Files · default",
        })) as { source: { rootPath: string } };
        await waitForIndex(backend);
        stored = fs.readdirSync(added.source.rootPath);
      },
    }));
  });
  afterAll(async () => {
    await app?.close();
  });

  it("shows the file's own name and the source's name in Chinese, never the stored ones", async () => {
    const { page } = app;
    // The copy really is stored under another name.
    expect(stored).toEqual([expect.stringMatching(/^\d{13}-guide\.md$/)]);
    const rows = page.getByRole("list", { name: "素材", exact: true }).locator(".knowledge-row__title");
    await expect.poll(() => rows.allTextContents(), { timeout: 30_000 }).toEqual(["导入的文件"]);
    expect(await page.getByRole("combobox", { name: "范围" }).locator("option").allTextContents()).toContain("导入的文件");

    const form = page.getByRole("search").filter({ has: page.getByRole("button", { name: "搜索", exact: true }) });
    await form.getByRole("searchbox", { name: "搜索内容" }).fill("springmarker");
    await form.getByRole("button", { name: "搜索", exact: true }).click();
    const hits = page.getByRole("list", { name: "搜索结果" });
    await expect.poll(() => hits.locator(".knowledge-hit__file").allTextContents(), { timeout: 30_000 }).toEqual(["guide.md"]);
    await hits.getByRole("button").first().click();
    const citation = page.getByRole("region", { name: "引用" });
    await expect.poll(() => citation.locator("blockquote").textContent(), { timeout: 30_000 }).toContain("springmarker");
    expect(await citation.locator(".knowledge-citation__file").textContent()).toBe("guide.md");

    const text = (await page.locator("body").textContent()) ?? "";
    expect(text).not.toMatch(/\d{13}-/);
    expect(text).not.toContain("Imported Files");
    await app.screenshot("knowledge-names");

    // Quoted into a new manuscript, the passage cites the file by its own name.
    await citation.getByRole("button", { name: "引用到稿件" }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toMatch(/^#\/manuscripts/);
    const manuscripts = path.join(workspace, "manuscripts");
    const written = () => (fs.existsSync(manuscripts) ? fs.readdirSync(manuscripts).map((name) => fs.readFileSync(path.join(manuscripts, name), "utf8")).join("\n") : "");
    await expect.poll(written, { timeout: 30_000 }).toContain("springmarker");
    expect(written()).toMatch(/出处：[^\n]*guide/);
    expect(written()).not.toMatch(/\d{13}-/);
    await page.goBack();
    await expect.poll(() => citation.locator("blockquote").textContent(), { timeout: 30_000 }).toContain("springmarker");

    // Handed to the chat, the passage's chip names the file by its own name too.
    await citation.getByRole("button", { name: "在对话中使用" }).click();
    const attached = page.getByRole("list", { name: "附件" });
    await expect.poll(() => attached.textContent().catch(() => ""), { timeout: 30_000 }).toContain("guide");
    expect(await attached.textContent()).not.toMatch(/\d{13}/);
    expect(app.problems()).toEqual([]);
  });
});
