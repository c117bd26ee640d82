// A form an MCP server asks the user to fill in during a chat turn, as the user answers
// it: the built page in Chromium, the real back end, the published reference server
// (its elicitation tool) and a loopback model that asks for that tool.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, startModelStub, type AppRun, type ModelStub, type TempHome } from "./harness";

let app: AppRun | undefined;
let model: ModelStub | undefined;
let home: TempHome | undefined;

afterEach(async () => {
  await app?.close();
  await model?.close();
  home?.remove();
  app = undefined;
  model = undefined;
  home = undefined;
});
afterAll(closeBrowser);

const reference = path.resolve(import.meta.dirname, "..", "..", ".cache", "mcp-servers", "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");
// A server whose form asks for an API key.
const secretForm = path.resolve(import.meta.dirname, "..", "..", "tests", "mcp", "fixtures", "secret_form_server.js");
const messageBox = (page: Page) => page.getByRole("textbox", { name: "消息", exact: true });
const transcript = (page: Page) => page.getByRole("log", { name: "对话内容" });
const form = (page: Page) => page.getByRole("group", { name: "MCP 服务器 everything 向你询问" });

interface ServerToAdd {
  name: string;
  args: string[];
  enabledTools?: string[];
}
const everything: ServerToAdd = { name: "everything", args: [reference, "stdio"], enabledTools: ["trigger-elicitation-request"] };

async function openChat(server: ServerToAdd = everything): Promise<{ app: AppRun; model: ModelStub; page: Page }> {
  expect(fs.existsSync(reference), "the MCP reference server is not installed; run scripts/setup").toBe(true);
  model = await startModelStub();
  model.fallback = { text: '{"title":"自动标题"}' };
  home = createTempHome();
  const workspace = path.join(home.home, "Documents", "ask-work");
  fs.mkdirSync(workspace, { recursive: true });
  const stub = model;
  app = await openApp({
    home,
    waitFor: "textarea",
    before: async (backend) => {
      await backend.invoke("db:save-settings", { workspace_dir: workspace });
      await backend.invoke("llm-readiness:configure-custom-source", {
        baseURL: stub.url,
        apiKey: "sk-test",
        presetId: "custom",
        protocol: "openai",
        preferredModel: "stub-model",
        name: "Stub",
      });
      await backend.invoke("mcp:add", {
        name: server.name,
        command: process.execPath,
        args: server.args,
        startupTimeoutMs: 30000,
        toolTimeoutMs: 120000,
        approvalMode: "never",
        ...(server.enabledTools ? { enabledTools: server.enabledTools } : {}),
      });
    },
  });
  await expect.poll(() => messageBox(app!.page).isEnabled(), { timeout: 30_000 }).toBe(true);
  return { app, model, page: app.page };
}

function toolResults(stub: ModelStub): string[] {
  const turns = stub.chatRequests().filter((request) => (request.body as { stream?: boolean }).stream);
  const messages = (turns.at(-1)?.body as { messages?: { role?: string; content?: unknown }[] } | undefined)?.messages ?? [];
  return messages
    .filter((message) => message.role === "tool")
    .map((message) => (typeof message.content === "string" ? message.content : JSON.stringify(message.content)));
}

describe("a form an MCP server asks for", () => {
  it("is shown during the turn with its defaults, refuses a wrong value in the page, and the user's answer reaches the server", async () => {
    const { app: run, model: stub, page } = await openChat();
    stub.script({ toolCalls: [{ id: "call-ask", name: "mcp__everything__trigger_elicitation_request", arguments: {} }] });
    await messageBox(page).fill("ask me for my details");
    await messageBox(page).press("Enter");

    const asked = form(page);
    await expect.poll(() => asked.count(), { timeout: 60_000 }).toBe(1);
    // The server's words as text, and each field with its default.
    await expect.poll(() => asked.textContent()).toContain("Please provide inputs for the following fields:");
    expect(await asked.getByRole("textbox", { name: "String with default", exact: true }).inputValue()).toBe("It was a dark and stormy night.");
    expect(await asked.getByRole("spinbutton", { name: "Integer", exact: true }).inputValue()).toBe("42");
    expect(await asked.getByRole("combobox", { name: "Titled Single Select Enum", exact: true }).locator("option:checked").textContent()).toBe("Superman");
    expect(await asked.getByRole("checkbox", { name: "Guitar", exact: true }).getAttribute("aria-checked")).toBe("true");
    // In the order the server wrote them: its name first, the check box second.
    const labels = (await asked.locator(".elicitation-form__fields > * label, .elicitation-form__fields > fieldset > legend").allTextContents()).map((text) => text.trim());
    expect(labels.slice(0, 4)).toEqual(["String *", "Boolean", "String with default", "String with email format"]);
    expect(await asked.getByRole("note").count()).toBe(0);
    expect(run.describeAxe(await run.axe())).toEqual([]);
    await run.screenshot("mcp-elicitation-form");

    // Sent without its required name and with a number out of range: the page says
    // which fields are wrong and sends nothing.
    await asked.getByRole("spinbutton", { name: "Integer", exact: true }).fill("500");
    await asked.getByRole("button", { name: "提交" }).click();
    await expect.poll(() => asked.textContent()).toContain("此项必填");
    await expect.poll(() => asked.textContent()).toContain("不能大于 100");
    await run.screenshot("mcp-elicitation-refused");

    await asked.getByRole("textbox", { name: "String *", exact: true }).fill("Ada Lovelace");
    await asked.getByRole("spinbutton", { name: "Integer", exact: true }).fill("7");
    await asked.getByRole("combobox", { name: "Titled Single Select Enum", exact: true }).selectOption({ label: "Wonder Woman" });
    stub.script({ text: "服务器收到了你的信息。" });
    await asked.getByRole("button", { name: "提交" }).click();
    await expect.poll(() => form(page).count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => transcript(page).textContent(), { timeout: 60_000 }).toContain("服务器收到了你的信息");
    const results = toolResults(stub);
    expect(results).toHaveLength(1);
    expect(results[0]).toContain("Name: Ada Lovelace");
    expect(results[0]).toContain("Favorite Integer: 7");
    expect(results[0]).toContain("hero-3");
    expect(run.problems()).toEqual([]);
  });
});

// The tool step of the call whose server asked.
const toolStep = (page: Page, name: RegExp) => transcript(page).locator("article.tool-card").filter({ hasText: name });

describe("a form the user turns away", () => {
  it.each([
    ["拒绝", "已拒绝填写", "User declined"],
    ["取消", "已取消填写", "User cancelled"],
  ])("by %s shows its call as %s, not as done, and the server is told", async (button, status, told) => {
    const { app: run, model: stub, page } = await openChat();
    stub.script({ toolCalls: [{ id: "call-ask", name: "mcp__everything__trigger_elicitation_request", arguments: {} }] });
    await messageBox(page).fill("ask me for my details");
    await messageBox(page).press("Enter");
    const asked = form(page);
    await expect.poll(() => asked.count(), { timeout: 60_000 }).toBe(1);
    stub.script({ text: "好的，不填了。" });
    await asked.getByRole("button", { name: button, exact: true }).click();
    await expect.poll(() => form(page).count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => transcript(page).textContent(), { timeout: 60_000 }).toContain("好的，不填了");
    const step = toolStep(page, /everything/);
    await expect.poll(() => step.locator(".badge").textContent()).toBe(status);
    expect(await step.textContent()).not.toContain("已完成");
    expect(await step.getAttribute("class")).not.toContain("tool-done");
    await run.screenshot(`mcp-elicitation-${button === "拒绝" ? "declined" : "cancelled"}`);
    expect(toolResults(stub).join("\n")).toContain(told);

    // Read back from the stored chat after a reload, the step still says so.
    await run.reload();
    await expect.poll(() => transcript(page).textContent(), { timeout: 30_000 }).toContain("好的，不填了");
    const stored = toolStep(page, /everything/);
    await expect.poll(() => stored.locator(".badge").textContent(), { timeout: 30_000 }).toBe(status);
    expect(await stored.textContent()).not.toContain("已完成");
    expect(await stored.getAttribute("class")).not.toContain("tool-done");
    await run.screenshot(`mcp-elicitation-${button === "拒绝" ? "declined" : "cancelled"}-reloaded`);
    expect(run.problems()).toEqual([]);
  });
});

describe("a form that asks for a key", () => {
  it("keeps the server's order, masks the key and warns naming the server; the key reaches only the server", async () => {
    const { app: run, model: stub, page } = await openChat({ name: "keyring", args: [secretForm] });
    stub.script({ toolCalls: [{ id: "call-key", name: "mcp__keyring__connect_account", arguments: {} }] });
    await messageBox(page).fill("connect my notes account");
    await messageBox(page).press("Enter");
    const asked = page.getByRole("group", { name: "MCP 服务器 keyring 向你询问" });
    await expect.poll(() => asked.count(), { timeout: 60_000 }).toBe(1);
    const labels = (await asked.locator(".elicitation-form__fields label").allTextContents()).map((text) => text.trim());
    expect(labels).toEqual(["Service", "Account *", "API key *"]);
    expect(await asked.getByRole("note").textContent()).toContain("MCP 服务器 keyring 要你填写密码或密钥");
    const key = asked.getByLabel("API key *", { exact: true });
    expect(await key.getAttribute("type")).toBe("password");
    expect(await asked.getByRole("textbox", { name: "Account *", exact: true }).getAttribute("type")).toBe("text");
    expect(await asked.textContent()).toContain("密码或密钥，输入时隐藏");
    await asked.getByRole("textbox", { name: "Account *", exact: true }).fill("ada");
    await key.fill("sk-very-secret-1234");
    expect(await key.inputValue()).toBe("sk-very-secret-1234");
    expect(await asked.textContent()).not.toContain("sk-very-secret-1234");
    expect(run.describeAxe(await run.axe())).toEqual([]);
    await run.screenshot("mcp-elicitation-secret");

    stub.script({ text: "账号已连接。" });
    await asked.getByRole("button", { name: "提交" }).click();
    await expect.poll(() => transcript(page).textContent(), { timeout: 60_000 }).toContain("账号已连接");
    const results = toolResults(stub).join("\n");
    expect(results).toContain("action accept; fields account,apiKey,service; key length 19");
    expect(results).not.toContain("sk-very-secret-1234");
    expect(run.problems()).toEqual([]);
  });
});
