// One search over everything the creator collected, as she uses it: a note, a web clip,
// an imported PDF and an imported DOCX, each found by a word of its own text through the
// knowledge screen's search and through the command menu (Ctrl+K), in Chromium against
// the real back end. The hits say what each is and where it came from in the page's
// language, under the file's own name.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, type AppRun } from "./harness";
import { kCollected, seedCollected } from "./harness/collected-seed";
import { openKnowledge } from "./harness/knowledge-app";

afterAll(closeBrowser);

async function search(page: Page, query: string): Promise<void> {
  const form = page.getByRole("search").filter({ has: page.getByRole("button", { name: "搜索", exact: true }) });
  await form.getByRole("searchbox", { name: "搜索内容" }).fill(query);
  await form.getByRole("button", { name: "搜索", exact: true }).click();
  await expect.poll(() => page.getByRole("status").filter({ hasText: query }).count(), { timeout: 30_000 }).toBeGreaterThan(0);
}

describe("one search over everything collected", () => {
  let app: AppRun;
  beforeAll(async () => {
    ({ app } = await openKnowledge({ seed: (backend, _workspace, home) => seedCollected(backend, home.root) }));
  });
  afterAll(async () => {
    await app?.close();
  });

  it("finds a note, a web clip, a PDF and a DOCX through the knowledge screen's search", async () => {
    const { page } = app;
    const hits = page.getByRole("list", { name: "搜索结果" });
    for (const item of kCollected) {
      // An imported file may still be indexed right after the start: search until it is.
      await expect
        .poll(async () => {
          await search(page, item.word);
          return hits.locator(".knowledge-hit__file").first().textContent({ timeout: 1000 }).catch(() => "");
        }, { timeout: 60_000 })
        .toBe(item.name);
      const hit = hits.getByRole("button").first();
      expect(await hit.locator(".knowledge-hit__kind").textContent(), item.word).toBe(item.kind);
      expect(await hit.locator(".knowledge-hit__snippet").textContent(), item.word).toContain(item.word);
      await hit.click();
      const citation = page.getByRole("region", { name: "引用" });
      await expect.poll(() => citation.locator("blockquote").textContent(), { timeout: 30_000 }).toBe(item.passage);
    }
    // The imported files' source reads in the page's language, and no stored name shows.
    await search(page, "docxmarker");
    expect(await hits.locator(".knowledge-hit__from").first().textContent()).toBe("来自 导入的文件");
    const text = (await page.locator("main").textContent()) ?? "";
    expect(text).not.toContain("Imported Files");
    expect(text).not.toMatch(/\d{13}-/);
    await app.screenshot("knowledge-everything-search");
    // The hits' kinds and sources read well in both themes.
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      expect(app.describeAxe(await app.axe()), scheme).toEqual([]);
    }
    await page.emulateMedia({ colorScheme: "light" });

    // Narrowed by kind: a clip's word finds nothing among the notes, its clip among clips.
    const kind = page.getByRole("combobox", { name: "种类" });
    await kind.selectOption({ label: "笔记" });
    await search(page, "clipmarker");
    expect(await hits.getByRole("listitem").count()).toBe(0);
    await kind.selectOption({ label: "网页剪藏" });
    await search(page, "clipmarker");
    await expect.poll(() => hits.locator(".knowledge-hit__file").allTextContents()).toEqual(["潮汐表"]);
    await kind.selectOption({ label: "全部种类" });
    // Narrowed by source: the imported files hold no note.
    const source = page.getByRole("combobox", { name: "范围" });
    await source.selectOption({ index: 1 });
    await search(page, "notemarker");
    expect(await hits.getByRole("listitem").count()).toBe(0);
    await search(page, "pdfmarker");
    await expect.poll(() => hits.locator(".knowledge-hit__file").allTextContents()).toEqual(["harbour.pdf"]);
    await source.selectOption({ index: 0 });
    expect(app.problems()).toEqual([]);
  });

  it("finds each of them through the command menu, and opens the chosen hit on the knowledge screen", async () => {
    const { page } = app;
    const nav = page.getByRole("navigation", { name: "主导航" });
    for (const item of kCollected) {
      await nav.getByRole("link", { name: "工作台", exact: true }).click();
      await page.keyboard.press("Control+k");
      const menu = page.getByRole("dialog", { name: "命令菜单" });
      await menu.getByRole("combobox").fill(item.word);
      const hit = menu.locator(".command-menu__hit").filter({ hasText: item.name }).first();
      await hit.waitFor({ timeout: 30_000 });
      expect(await hit.locator(".command-menu__hit-kind").textContent(), item.word).toBe(item.kind);
      expect(await hit.locator(".command-menu__hit-snippet").textContent(), item.word).toContain(item.word);
      if (item === kCollected[2]) {
        await app.screenshot("knowledge-everything-command-menu");
        expect(app.describeAxe(await app.axe())).toEqual([]);
      }
      await hit.click();
      const citation = page.getByRole("region", { name: "引用" });
      await expect.poll(() => citation.locator("blockquote").textContent(), { timeout: 30_000 }).toBe(item.passage);
      expect(await page.getByRole("searchbox", { name: "搜索内容" }).inputValue()).toBe(item.word);
    }
    const text = (await page.locator("body").textContent()) ?? "";
    expect(text).not.toContain("Imported Files");
    expect(text).not.toMatch(/\d{13}-/);
    expect(app.problems()).toEqual([]);
  });
});
