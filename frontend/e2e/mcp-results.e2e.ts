// An MCP tool's structured result and resource links in the chat, as a user reads and
// opens them: the built page in Chromium, the real back end, a 2026-07-28 server on the
// pinned SDK (tests/mcp/fixtures/structured_results_server.mjs) whose tool answers nested
// structured content under its output schema with links to a web page, a file and a
// resource of its own, and a loopback model that asks for that tool. The system opener
// is a script that writes down what it was asked to open, so nothing outside the test
// starts, and nothing is opened before the user clicks.
import fs from "node:fs";
import path from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, startModelStub } from "./harness";

afterAll(closeBrowser);

const fixtures = path.resolve(import.meta.dirname, "..", "..", "tests", "mcp", "fixtures");
const fixture = path.join(fixtures, "structured_results_server.mjs");
const messageBox = (page: Page) => page.getByRole("textbox", { name: "消息" });
const visible = (locator: Locator, timeout = 30_000) => locator.first().waitFor({ state: "visible", timeout });

it("shows the structured result as keys and values, says it matched the schema, and opens each link only on a click", async () => {
  const model = await startModelStub();
  model.fallback = { text: '{"title":"自动标题"}' };
  const home = createTempHome();
  const notes = path.join(home.root, "笔记 notes.txt");
  fs.writeFileSync(notes, "notes");
  const bin = path.join(home.root, "bin");
  const opened = path.join(home.root, "opened.txt");
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const openedLines = () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
  const app = await openApp({
    home,
    waitFor: "textarea",
    env: { PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}` },
    before: async (backend) => {
      await backend.invoke("llm-readiness:configure-custom-source", {
        baseURL: model.url,
        apiKey: "sk-test",
        presetId: "custom",
        protocol: "openai",
        preferredModel: "stub-model",
        name: "Stub",
      });
      await backend.invoke("mcp:add", {
        name: "structured",
        command: process.execPath,
        args: [fixture, notes],
        startupTimeoutMs: 30000,
        approvalMode: "never",
      });
      // The project's stub server, whose "measure" promises an integer count and passes on
      // whatever count it is given.
      await backend.invoke("mcp:add", {
        name: "stub",
        command: process.execPath,
        args: [path.join(fixtures, "stub_mcp_server.js"), "structured"],
        startupTimeoutMs: 30000,
        approvalMode: "never",
      });
    },
  });
  try {
    const page = app.page;
    await expect.poll(() => messageBox(page).isEnabled(), { timeout: 30_000 }).toBe(true);
    model.script({ toolCalls: [{ id: "call-report", name: "mcp__structured__report", arguments: { name: "游记" } }] });
    model.script({ text: "报告好了。" });
    await messageBox(page).fill("给我游记的报告");
    await messageBox(page).press("Enter");
    await expect.poll(() => page.getByRole("log", { name: "对话内容" }).textContent(), { timeout: 60_000 }).toContain("报告好了");

    const result = page.getByRole("region", { name: /^结构化结果/ });
    await visible(result);
    expect(await result.getByRole("heading").textContent()).toContain("符合工具声明的输出格式");
    // The value shown beside the key `name`.
    const field = (name: string) => result.locator(`xpath=.//dt[normalize-space(.)="${name}"]/following-sibling::dd[1]`);
    expect(await field("title").textContent()).toBe("游记 的报告");
    expect(await field("words").textContent()).toBe("1200");
    expect(await field("published").textContent()).toBe("否");
    expect(await field("reviewer").textContent()).toBe("（空）");
    // Markup the server sent is its text, never elements of the page.
    expect(await field("markup").textContent()).toBe('<img src=x onerror="window.__pwned=1"><b>粗体</b>');
    expect(await result.locator("img, b").count()).toBe(0);

    // The long summary is cut until asked for whole.
    const summary = field("summary");
    expect(await summary.textContent()).not.toContain("结尾在这里。");
    await summary.getByRole("button", { name: /^显示全部（\d+ 个字符）$/ }).click();
    expect(await summary.textContent()).toContain("结尾在这里。");

    // Lists and objects are folded, then opened a level at a time.
    await result.getByRole("button", { name: "tags: 2 项" }).click();
    expect(await field("tags").getByRole("listitem").allTextContents()).toEqual(["旅行", "美食"]);
    await result.getByRole("button", { name: "counts: 2 个字段" }).click();
    expect(await field("images").textContent()).toBe("3");
    await result.getByRole("button", { name: "sections: 2 项" }).click();
    await result.getByRole("button", { name: "第 2 项: 2 个字段" }).click();
    expect(await field("heading").textContent()).toBe("结尾");

    const links = page.getByRole("region", { name: "结果中的链接" });
    await visible(links);
    expect(await links.getByRole("listitem").count()).toBe(3);
    expect(await links.textContent()).toContain("在线报告");
    expect(await links.textContent()).toContain("https://example.test/reports/1?from=mcp");
    await app.screenshot("mcp-result-structured");
    expect(app.describeAxe(await app.axe())).toEqual([]);
    // Nothing was opened by showing the result.
    expect(openedLines()).toEqual([]);

    await links.getByRole("button", { name: "在浏览器中打开: 在线报告" }).click();
    await expect.poll(openedLines, { timeout: 30_000 }).toEqual(["https://example.test/reports/1?from=mcp"]);
    await links.getByRole("button", { name: "打开文件: 笔记 notes.txt" }).click();
    await expect.poll(openedLines, { timeout: 30_000 }).toEqual(["https://example.test/reports/1?from=mcp", notes]);

    // The server's own resource is read from it and shown as text.
    await links.getByRole("button", { name: "查看内容: 草稿备忘" }).click();
    const contents = links.getByLabel("草稿备忘 的内容");
    await visible(contents);
    expect(await contents.textContent()).toBe("备忘的正文 <script>window.__pwned=2</script>");
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await app.screenshot("mcp-result-links");
    await links.getByRole("button", { name: "收起内容: 草稿备忘" }).click();
    expect(await contents.count()).toBe(0);

    // The stored chat shows the same result after a reload.
    await app.reload();
    await visible(page.getByRole("region", { name: /^结构化结果/ }), 60_000);
    expect(await page.getByRole("region", { name: "结果中的链接" }).getByRole("listitem").count()).toBe(3);

    // A result that breaks its tool's schema is refused, and the step says why.
    model.script({ toolCalls: [{ id: "call-measure", name: "mcp__stub__measure", arguments: { count: "three" } }] });
    model.script({ text: "计数没有成功。" });
    await messageBox(page).fill("数一数");
    await messageBox(page).press("Enter");
    await expect.poll(() => page.getByRole("log", { name: "对话内容" }).textContent(), { timeout: 60_000 }).toContain("计数没有成功");
    const measured = page.locator("article.tool-card").filter({ hasText: "stub · measure" });
    expect(await measured.getByRole("status").first().textContent()).toBe("失败");
    expect(await measured.textContent()).toContain("服务器返回的结构化结果不符合工具声明的输出格式，所以没有采用。");
    expect(await measured.getByRole("region").count()).toBe(0);
    await measured.scrollIntoViewIfNeeded();
    await app.screenshot("mcp-result-schema-broken");
    expect(app.problems()).toEqual([]);
  } finally {
    await app.close();
    await model.close();
    home.remove();
  }
});
