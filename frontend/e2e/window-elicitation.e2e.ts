// A form an MCP server asks the user for, in the real desktop window (vantor-desktop
// --automation under a virtual display, driven through WebKitWebDriver): its fields in
// the server's order, the key it asks for masked under a warning naming the server, and
// a form the user declines shown on its call as declined, not done.
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { configureStubSource, createTempHome, startBackend, startModelStub, type ModelStub, type TempHome } from "./harness";
import { css, openWindow, windowPrerequisites, xpath, type WindowRun } from "./harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the real-window form test is skipped: ${missing}`);

let win: WindowRun | undefined;
let model: ModelStub | undefined;
let home: TempHome | undefined;
afterEach(async () => {
  await win?.close();
  await model?.close();
  home?.remove();
  win = undefined;
  model = undefined;
  home = undefined;
});

const kEnter = "\uE007";
const secretForm = path.resolve(import.meta.dirname, "..", "..", "tests", "mcp", "fixtures", "secret_form_server.js");
const form = '//*[@role="group" and @aria-labelledby][.//h3[normalize-space(.)="MCP 服务器 keyring 向你询问"]]';

describe.skipIf(missing !== undefined)("a server's form in the real window", () => {
  it("asks in the server's order with the key masked and a warning, and a declined form shows on its call", async () => {
    model = await startModelStub();
    model.unstreamed = { text: '{"title":"窗口表单"}' };
    home = createTempHome();
    const setup = await startBackend({ home });
    await configureStubSource(setup, model.url);
    await setup.invoke("mcp:add", {
      name: "keyring",
      command: process.execPath,
      args: [secretForm],
      startupTimeoutMs: 30000,
      toolTimeoutMs: 120000,
      approvalMode: "never",
    });
    await setup.stop();

    win = await openWindow({ home, waitFor: null });
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-elicitation-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win!.log()}`);
    };

    model.script({ toolCalls: [{ id: "call-key", name: "mcp__keyring__connect_account", arguments: {} }] });
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="对话"]'), 60_000));
      await session.click(await session.find(css("textarea"), 30_000));
      await session.typeKeys(`连接我的账号${kEnter}`);
      await session.find(xpath(form), 60_000);
    } catch (error) {
      await failWith("asked", error);
    }
    const labels = await Promise.all((await session.findAll(xpath(`${form}//label`))).map((label) => session.text(label)));
    expect(labels.map((label) => label.trim())).toEqual(["Service", "Account *", "API key *"]);
    // The call's clock stands still while the form waits (the server's default), so the
    // form may wait its longest, and says so.
    expect(await session.text(await session.find(xpath(form)))).toMatch(/还会等待你的回答 (10:00|9:5\d)/);
    const warning = await session.find(xpath(`${form}//*[@role="note"]`));
    expect(await session.text(warning)).toContain("MCP 服务器 keyring 要你填写密码或密钥");
    const key = await session.find(xpath(`${form}//input[@type="password"]`));
    await session.click(key);
    await session.typeKeys("sk-window-secret");
    expect(await session.property(key, "value")).toBe("sk-window-secret");
    expect(await session.text(await session.find(xpath(form)))).not.toContain("sk-window-secret");
    await session.screenshot("window-elicitation-secret");

    model.script({ text: "那就先不连接。" });
    try {
      await session.click(await session.find(xpath(`${form}//button[normalize-space(.)="拒绝"]`)));
      await session.findByText("那就先不连接。", 60_000);
      const badge = await session.find(xpath('//article[contains(@class, "tool-card")]//*[contains(@class, "badge")]'), 30_000);
      await session.waitFor(async () => (await session.text(badge)).trim() === "已拒绝填写", 30_000, "the declined call");
    } catch (error) {
      await failWith("declined", error);
    }
    expect(await session.findAll(xpath('//article[contains(@class, "tool-done")]'))).toEqual([]);
    await session.screenshot("window-elicitation-declined");
    const toolResults = model
      .chatRequests()
      .flatMap((request) => ((request.body as { messages?: { role?: string; content?: unknown }[] }).messages ?? []))
      .filter((message) => message.role === "tool")
      .map((message) => JSON.stringify(message.content));
    expect(toolResults.join("\n")).toContain("action decline");
    expect(toolResults.join("\n")).not.toContain("sk-window-secret");
  });
});
