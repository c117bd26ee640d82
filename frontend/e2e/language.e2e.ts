// Every screen in one language: the page walked in English finds no Chinese, and walked in
// Chinese finds no English sentence, outside what the user or the model wrote and outside
// code. The back end runs for real, with a session it titled itself, a report of the
// previous run's crash, a knowledge folder with an unreadable file, a video package and two
// manuscripts, and a chat turn with a tool call, so its fixed texts are seen the way the
// page shows them. Beyond the screens it walks the states a user meets: the command menu and
// the shortcuts, the chat's menu and a command waiting for approval, a failed turn, a failed
// connection test, the first start's model step, the advanced settings, a search with hits,
// the dialogs that ask for paths and names, a form that refuses its input, a generation
// job the service refuses, and a video address that names no video. Dates are checked too:
// no moment as the program stores it (ISO text, epoch milliseconds) reaches the screen.
import path from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, configureStubSource, kReloadCuts, openApp, startModelStub } from "./harness";
import { writeKnowledgeFolder } from "./harness/knowledge-files";
import { kCjk, offending, type Language } from "./harness/one-language";
import { seedVideoPackage } from "./harness/video-fixture";

// Besides a reload's cut calls, the failures the walk provokes on purpose: the model's
// refusal of a turn and a connection test against a closed port.
const opened = closedAfterEach({ ignore: [...(kReloadCuts.ignore ?? []), /HTTP 401/, /127\.0\.0\.1:9\b/] });

const kScreens = [
  "#/home",
  "#/chat",
  "#/knowledge",
  "#/knowledge?library=media",
  "#/knowledge?library=covers",
  "#/manuscripts",
  "#/media",
  "#/kestrix",
  ...["mcp", "skills", "memory", "teams"].map((group) => `#/agents?group=${group}`),
  ...["general", "models", "tools", "voice", "search", "listener", "diagnostics", "account", "about"].map(
    (group) => `#/settings?group=${group}`,
  ),
  "#/setup",
];

// Containers of user content that carry no data-user-content mark yet (their screens are
// being changed elsewhere at the same time): the rich post's page plan lists the post's own
// paragraphs, and a search hit quotes the document it found.
const kUserContent = [".ms-plan__pages ul > li > span", ".knowledge-hit__snippet"];

// The texts a user reads (visible text, and the names and hints given to assistive
// technology), each with a short path to where it is, skipping what the user or the
// model wrote (marked data-user-content), what a provider or peer said in its own words
// (data-foreign), code, and text marked as another language with a lang attribute.
async function shownTexts(page: Page): Promise<{ where: string; text: string }[]> {
  return page.evaluate((userContent) => {
    // A text field's value and an editor's text are the user's (a document they edit, a prompt they typed).
    const skip = `[data-user-content], [data-foreign], code, pre, kbd, samp, textarea, [contenteditable=true], script, style, noscript, template, ${userContent.join(", ")}`;
    const pageLang = document.documentElement.lang;
    const out: { where: string; text: string }[] = [];
    const where = (element: Element) => {
      const parts: string[] = [];
      for (let at: Element | null = element; at && parts.length < 3; at = at.parentElement) {
        parts.unshift(at.tagName.toLowerCase() + (at.id ? `#${at.id}` : at.classList[0] ? `.${at.classList[0]}` : ""));
      }
      return parts.join(" > ");
    };
    const excluded = (element: Element) => {
      if (element.closest(skip)) return true;
      const marked = element.closest("[lang]");
      return marked !== null && marked !== document.documentElement && marked.getAttribute("lang") !== pageLang;
    };
    const visible = (element: Element) => element.getClientRects().length > 0 || element.closest("option, select") !== null;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      const text = node.textContent?.trim() ?? "";
      if (!parent || !text || excluded(parent) || !visible(parent)) continue;
      out.push({ where: where(parent), text });
    }
    for (const element of document.body.querySelectorAll("[aria-label], [title], [placeholder], [alt], [aria-description]")) {
      if (excluded(element)) continue;
      for (const name of ["aria-label", "title", "placeholder", "alt", "aria-description"]) {
        const text = element.getAttribute(name)?.trim();
        if (text) out.push({ where: `${where(element)} @${name}`, text });
      }
    }
    return out;
  }, kUserContent);
}

// Until the page has no call to the back end in flight and two walks a moment apart read
// the same: what a screen reads at its start is on screen before it is judged.
async function settledTexts(page: Page, inFlight: () => number): Promise<{ where: string; text: string }[]> {
  let last = "";
  for (const deadline = Date.now() + 30_000; Date.now() < deadline; ) {
    await page.waitForTimeout(400);
    if (inFlight() > 0) continue;
    const texts = await shownTexts(page);
    const now = JSON.stringify(texts);
    if (now === last) return texts;
    last = now;
  }
  throw new Error(`the page did not settle on ${await page.evaluate(() => location.hash)}`);
}

describe("one language on every screen", () => {
  for (const language of ["en", "zh-CN"] as const) {
    it(`shows ${language} only, outside user content and code`, async () => {
      const model = (opened.model = await startModelStub());
      const run = (opened.run = await openApp({
        path: "/#/chat",
        before: async (backend, home) => {
          // A video package and two manuscripts, so the editors are walked too.
          await seedVideoPackage(backend, home, "clip");
          for (const [name, kind] of [["note", "markdown"], ["spring", "post"]]) {
            await backend.invoke("manuscripts:create-file", { parentPath: "", name, kind, title: name, content: `# ${name}\n\nPlain words here.` });
          }
          // A source saved without a name (the back end names it), then the stub as the default.
          await backend.invoke("llm-readiness:configure-custom-source", {
            baseURL: "http://127.0.0.1:9/v1",
            presetId: "custom",
            protocol: "openai",
            preferredModel: "local-model",
          });
          await configureStubSource(backend, model.url);
          await backend.invoke("db:save-settings", { ui_language: language });
          // A session the back end titles itself.
          await backend.invoke("chat:create-session", null);
        },
      }));
      // The previous run ends as a crash would: the next start reports it.
      await run.restartBackend({ kill: true });
      await run.reload();
      const found: string[] = [];
      const { page } = run;
      const calls = new Set<unknown>();
      page.on("request", (request) => {
        if (new URL(request.url()).pathname === "/ipc") calls.add(request);
      });
      page.on("requestfinished", (request) => calls.delete(request));
      page.on("requestfailed", (request) => calls.delete(request));
      const walk = async (label: string) =>
        found.push(...offending(language, await settledTexts(page, () => calls.size)).map((line) => `${label} ${line}`));
      await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(language);

      for (const screen of kScreens) {
        await page.evaluate((hash) => (location.hash = hash), screen);
        await page.locator("main").first().waitFor();
        await expect.poll(() => page.locator("[aria-busy=true]").count(), { timeout: 30_000 }).toBe(0);
        await walk(screen);
        if (["#/home", "#/knowledge", "#/kestrix", "#/agents?group=skills"].includes(screen)) {
          await run.screenshot(`language-${language}-${screen.slice(2).replace(/[?=]/g, "-")}`);
        }
      }

      // The knowledge index once built from a folder with a file it cannot read, and an item opened.
      const docs = writeKnowledgeFolder(path.join(run.home.root, "docs")).root;
      await run.backend.invoke("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath: docs });
      await page.evaluate(() => (location.hash = "#/knowledge"));
      await expect.poll(() => page.locator('[data-count="failed"]').textContent(), { timeout: 60_000 }).toBe("1");
      await walk("#/knowledge (built)");
      await page.locator(".knowledge-row__open").first().click();
      await walk("#/knowledge (item)");
      await run.screenshot(`language-${language}-knowledge-item`);

      // The video editor, each of its tabs, and each kind of manuscript opened from the tree.
      await page.evaluate(() => (location.hash = "#/manuscripts?video=clip"));
      const tabs = page.locator("main [role=tab]");
      await tabs.first().waitFor({ timeout: 60_000 });
      for (let index = 0; index < (await tabs.count()); index++) {
        await tabs.nth(index).click();
        await walk(`#/manuscripts?video=clip (tab ${index + 1})`);
      }
      for (const name of ["note", "spring"]) {
        await page.evaluate(() => (location.hash = "#/manuscripts"));
        await page.locator(".ms-tree button", { hasText: name }).first().click();
        await walk(`#/manuscripts (${name})`);
        await run.screenshot(`language-${language}-manuscript-${name}`);
      }

      // A chat turn with a tool call: the answer is the model's, the card around it the page's.
      model.fallback = { text: '{"title":"Notes"}' };
      model.script({ toolCalls: [{ name: "shell", arguments: { command: "echo walked" } }] }, { text: "Done, it printed walked." });
      await page.evaluate(() => (location.hash = "#/chat"));
      const composer = page.locator("textarea").first();
      await composer.fill("run echo walked");
      await composer.press("Enter");
      await expect.poll(() => page.locator(".turn:not([data-status=running]) .tool-card").count(), { timeout: 60_000 }).toBe(1);
      await expect.poll(() => page.locator(".working").count(), { timeout: 30_000 }).toBe(0);
      await run.screenshot(`language-${language}-chat-turn`);
      await walk("#/chat (turn)");
      await walkStates(language, run, model, walk, found);

      expect([...new Set(found)]).toEqual([]);
    });
  }
});

// The names a walk clicks by, in the language it walks.
const kNamesIn = {
  en: {
    chatMenu: "Chat actions",
    approval: /Command needs approval/,
    mcpApproval: /MCP tool asks for approval/,
    approve: "Approve",
    model: /^Model: /,
    details: "Details",
    other: "中文（简体）",
    deny: "Deny",
    next: "Next",
    test: "Test connection",
    addSource: "Add a model source",
    advanced: "Advanced settings",
    searchBox: "Search for",
    search: "Search",
    addFiles: "Add files by path",
    addServer: "Add a server",
    preview: "Preview",
  },
  "zh-CN": {
    chatMenu: "对话操作",
    approval: /命令需要批准/,
    mcpApproval: /MCP 工具请求批准/,
    approve: "批准",
    model: /^模型: /,
    details: "详情",
    other: "English",
    deny: "拒绝",
    next: "下一步",
    test: "连接测试",
    addSource: "添加模型来源",
    advanced: "高级设置",
    searchBox: "搜索内容",
    search: "搜索",
    addFiles: "按路径添加文件",
    addServer: "添加服务",
    preview: "预览",
  },
} as const;

type Run = Awaited<ReturnType<typeof openApp>>;
type Stub = Awaited<ReturnType<typeof startModelStub>>;

const kStubMcpServer = path.resolve(import.meta.dirname, "..", "..", "tests", "mcp", "fixtures", "stub_mcp_server.js");

async function walkStates(language: Language, run: Run, model: Stub, walk: (label: string) => Promise<void>, found: string[]) {
  const { page } = run;
  const names = kNamesIn[language];
  const go = async (hash: string) => {
    await page.evaluate((to) => (location.hash = to), hash);
    await page.locator("main").first().waitFor();
  };

  // The command menu and the shortcuts sheet.
  await go("#/home");
  await page.keyboard.press("Control+K");
  await page.getByRole("dialog").first().waitFor();
  await walk("command menu");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+/");
  await page.getByRole("dialog").first().waitFor();
  await walk("shortcuts");
  await page.keyboard.press("Escape");

  // The chat's menu, a command that waits for approval, and a turn the model fails.
  await go("#/chat");
  await page.getByRole("button", { name: names.chatMenu }).click();
  await page.getByRole("menu").waitFor();
  await walk("#/chat (menu)");
  await page.keyboard.press("Escape");
  const outside = path.join(run.home.root, "outside", "made.txt");
  model.script({ toolCalls: [{ id: "call-outside", name: "shell", arguments: { command: `touch ${outside}` } }] }, { text: "Not made." });
  const composer = page.locator("textarea").first();
  await composer.fill("make the file");
  await composer.press("Enter");
  const bar = page.getByRole("group", { name: names.approval });
  await bar.waitFor({ timeout: 60_000 });
  await walk("#/chat (approval)");
  await run.screenshot(`language-${language}-chat-approval`);
  // The command's box is left out of the walk as code, but beneath the command it once
  // repeated the back end's reasons in its words.
  if (language === "en") expect(await bar.locator(".approval-detail").textContent()).not.toMatch(kCjk);
  await bar.getByRole("button", { name: names.deny, exact: true }).click();
  await expect.poll(() => page.locator(".working").count(), { timeout: 60_000 }).toBe(0);
  model.script({ status: 401, error: "invalid api key" });
  await composer.fill("fail please");
  await composer.press("Enter");
  await expect.poll(() => page.locator("main [role=alert]").count(), { timeout: 60_000 }).toBeGreaterThan(0);
  await walk("#/chat (failed turn)");
  await run.screenshot(`language-${language}-chat-failed`);

  // An MCP tool waiting for approval, then its step once run: the bar words the back end's
  // facts (its sentence is one language's), including the box it once quoted that in.
  await run.backend.invoke("mcp:add", { name: "stub", command: process.execPath, args: [kStubMcpServer, "normal"], startupTimeoutMs: 30000, approvalMode: "always" });
  model.script({ toolCalls: [{ id: "call-echo", name: "mcp__stub__echo", arguments: { text: "hi" } }] }, { text: "It said hi." });
  await composer.fill("echo hi");
  await composer.press("Enter");
  const mcpBar = page.getByRole("group", { name: names.mcpApproval });
  await mcpBar.waitFor({ timeout: 60_000 });
  await walk("#/chat (MCP approval)");
  found.push(...offending(language, [{ where: "MCP approval bar, its box included", text: await mcpBar.innerText() }]).map((line) => `#/chat (MCP approval) ${line}`));
  await run.screenshot(`language-${language}-chat-mcp-approval`);
  await mcpBar.getByRole("button", { name: names.approve, exact: true }).click();
  await expect.poll(() => page.locator('.tool-card[data-call-id="call-echo"] .badge').getAttribute("data-status"), { timeout: 60_000 }).toBe("done");
  await expect.poll(() => page.locator(".working").count(), { timeout: 30_000 }).toBe(0);
  await page.locator('.tool-card[data-call-id="call-echo"]').getByRole("button", { name: names.details }).click();
  await walk("#/chat (MCP step)");
  await run.screenshot(`language-${language}-chat-mcp-step`);

  // The composer's model menu: the sources by name, the one the back end named too.
  await page.getByRole("button", { name: names.model }).click();
  await page.getByRole("dialog").waitFor();
  await walk("#/chat (model menu)");
  await run.screenshot(`language-${language}-chat-model-menu`);
  await page.keyboard.press("Escape");

  // After a switch to the other language, nothing said to screen readers stays in this one.
  const other: Language = language === "en" ? "zh-CN" : "en";
  await page.getByTestId("language-switch").selectOption({ label: names.other });
  await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(other);
  const spoken = await page.locator("[role=status], [aria-live]").evaluateAll((regions) =>
    regions.map((region) => ({ where: "live region", text: region.textContent?.trim() ?? "" })).filter((said) => said.text),
  );
  found.push(...offending(other, spoken).map((line) => `after switching to ${other}: ${line}`));
  await page.getByTestId("language-switch").selectOption({ label: kNamesIn[other].other });
  await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(language);

  // A search with hits, and the knowledge dialog that asks for paths.
  await go("#/knowledge");
  const form = page.getByRole("search").filter({ has: page.getByRole("button", { name: names.search, exact: true }) });
  await form.getByRole("searchbox", { name: names.searchBox }).fill("the");
  await form.getByRole("button", { name: names.search, exact: true }).click();
  await walk("#/knowledge (search)");
  await page.getByRole("button", { name: names.addFiles, exact: true }).click();
  await page.getByRole("dialog").waitFor();
  await walk("#/knowledge (add files)");
  await page.keyboard.press("Escape");

  // A form that refuses its input, and an MCP server form.
  await go("#/kestrix");
  await page.getByRole("button", { name: names.preview, exact: true }).click();
  await expect.poll(() => page.locator("[aria-invalid=true]").count(), { timeout: 30_000 }).toBeGreaterThan(0);
  await walk("#/kestrix (refused form)");
  await go("#/agents?group=mcp");
  await page.getByText(names.addServer).first().click();
  await walk("#/agents?group=mcp (add)");

  // The settings' source form with a failed connection test, and the advanced table.
  await go("#/settings?group=models");
  await page.locator("summary", { hasText: names.addSource }).click();
  await page.locator("summary", { hasText: names.advanced }).click();
  const source = page.locator("details", { has: page.locator("summary", { hasText: names.addSource }) });
  await source.locator('input[name="baseURL"]').fill("http://127.0.0.1:9/v1");
  await source.getByRole("button", { name: names.test }).click();
  await expect.poll(() => source.getByRole("alert").count(), { timeout: 60_000 }).toBeGreaterThan(0);
  await walk("#/settings?group=models (failed test, advanced)");
  await run.screenshot(`language-${language}-settings-models`);

  // The first start's model step.
  await go("#/setup");
  await page.getByRole("button", { name: names.next }).click();
  await page.getByRole("button", { name: names.test }).waitFor();
  await walk("#/setup (model step)");
  await run.screenshot(`language-${language}-setup-model`);

  // A generation job the model service refuses: the queue's words around the provider's.
  await run.backend.invoke("db:save-settings", { image_model: "gpt-image-1" });
  await run.backend.invoke("generation:submit-image", { prompt: "fox" });
  await go("#/media?view=generate");
  await page.locator("article.job", { hasText: "fox" }).locator(".job-error").waitFor({ timeout: 90_000 });
  await walk("#/media (failed job)");
  await run.screenshot(`language-${language}-media-failed-job`);

  // A video address that names no video: the back end's refusal in the page's words.
  await go("#/manuscripts?video=missing");
  await page.getByRole("alert").first().waitFor({ timeout: 30_000 });
  await walk("#/manuscripts?video=missing");
}
