// The states where the back end's facts meet the page's words, walked in the real window
// (vantor-desktop under a virtual display, driven through WebKitWebDriver) in each
// language: an MCP tool waiting for approval (its bar, the box of what the call will do
// included), the step once the call has run, the composer's model menu with a source the
// back end named itself, and the settings' source table. In English no Chinese character,
// in Chinese no English phrase outside product and model names.
import path from "node:path";
import { describe, expect, it } from "vitest";
import { configureStubSource, createTempHome, startBackend, startModelStub, type ModelStub } from "./harness";
import { offending, type Language } from "./harness/one-language";
import { css, xpath, type WebDriverSession } from "./harness/webdriver";
import { openWindow } from "./harness/webdriver";
import { windowSuite } from "./harness/window-suite";

const { missing, held } = windowSuite("the window's language walk");
let model: ModelStub | undefined;

const kStubMcpServer = path.resolve(import.meta.dirname, "..", "..", "tests", "mcp", "fixtures", "stub_mcp_server.js");
const kEnter = "\uE007";
const kEscape = "\uE00C";

const kNamesIn = {
  en: { chat: "Chat", approve: "Approve", model: "Model: " },
  "zh-CN": { chat: "对话", approve: "批准", model: "模型: " },
} as const;

// The text nodes under the first match of `selector`, each once; what the user or the
// model wrote, what a peer said in its own words and code are left out unless `all`.
async function textsOf(session: WebDriverSession, selector: string, all = false): Promise<{ where: string; text: string }[]> {
  const texts = await session.execute<string[] | null>(
    `const root = document.querySelector(arguments[0]);
     if (!root) return null;
     const skip = arguments[1] ? "[data-foreign]" : "[data-user-content], [data-foreign], code, pre, kbd";
     const out = [];
     const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       const text = node.textContent.trim();
       if (text && !node.parentElement.closest(skip)) out.push(text);
     }
     return out;`,
    [selector, all],
  );
  if (!texts) throw new Error(`nothing matches ${selector}`);
  return texts.map((text) => ({ where: selector, text }));
}

describe.skipIf(missing !== undefined)("one language where the back end's facts are worded, in the real window", () => {
  it.each(["en", "zh-CN"] as const)("shows %s only", async (language: Language) => {
    model = await startModelStub();
    model.unstreamed = { text: '{"title":"Notes"}' };
    const home = (held.home = createTempHome());
    const setup = await startBackend({ home });
    // A source saved without a name (the back end names it), then the stub as the default.
    await setup.invoke("llm-readiness:configure-custom-source", {
      baseURL: "http://127.0.0.1:9/v1",
      presetId: "custom",
      protocol: "openai",
      preferredModel: "local-model",
    });
    await configureStubSource(setup, model.url);
    await setup.invoke("db:save-settings", { ui_language: language });
    await setup.invoke("mcp:add", { name: "stub", command: process.execPath, args: [kStubMcpServer, "normal"], startupTimeoutMs: 30000, approvalMode: "always" });
    await setup.stop();

    const win = (held.win = await openWindow({ home, waitFor: null }));
    const { session } = win;
    const names = kNamesIn[language];
    const found: string[] = [];
    const check = async (label: string, selector: string, all = false) =>
      found.push(...offending(language, await textsOf(session, selector, all)).map((line) => `${label} ${line}`));
    try {
      await session.click(await session.find(xpath(`//nav//a[normalize-space(.)="${names.chat}"]`), 60_000));
      model.script({ toolCalls: [{ id: "call-echo", name: "mcp__stub__echo", arguments: { text: "hi" } }] }, { text: "It said hi." });
      await session.click(await session.find(css("textarea"), 30_000));
      await session.typeKeys(`echo hi${kEnter}`);

      await session.find(css(".approval-bar"), 60_000);
      await check("approval bar, its box included:", ".approval-bar", true);
      await session.screenshot(`window-language-${language}-mcp-approval`);
      await session.click(await session.find(xpath(`//section[contains(@class, "approval-bar")]//button[normalize-space(.)="${names.approve}"]`)));
      await session.find(css('.tool-card[data-call-id="call-echo"] .badge[data-status="done"]'), 60_000);
      await session.findByText("It said hi.", 60_000);
      await check("MCP step:", '.tool-card[data-call-id="call-echo"]');
      await session.screenshot(`window-language-${language}-mcp-step`);

      await session.click(await session.find(xpath(`//button[starts-with(@aria-label, "${names.model}")]`)));
      await session.find(css(".model-menu [role=option]"), 30_000);
      await check("model menu:", ".model-menu");
      await session.screenshot(`window-language-${language}-model-menu`);
      await session.typeKeys(kEscape);

      await session.execute('location.hash = "#/settings?group=models"; return true;');
      await session.find(xpath('//table//th[@scope="row"]'), 30_000);
      await check("model sources:", "main table");
      await session.screenshot(`window-language-${language}-sources`);
    } catch (error) {
      await session.screenshot(`window-language-${language}-failed`).catch(() => "");
      throw new Error(`${String(error)}\nmixed so far: ${JSON.stringify(found, null, 2)}\n${win.log()}`);
    } finally {
      await model.close();
      model = undefined;
    }
    expect(found).toEqual([]);
  });
});
