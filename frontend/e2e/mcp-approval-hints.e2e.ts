// The approval bar of an MCP tool says what its server claims the tool does: only reads,
// or, when the server does not say the tool is harmless, that it may change or delete
// data. The built page in Chromium, the real back end, the project's stub MCP server
// (whose `echo` is read-only, `Remove-File` destructive and `hang` says nothing about
// itself) and a loopback model that asks for the three tools in one round.
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, startModelStub, type AppRun, type ModelStub, type TempHome } from "./harness";

let app: AppRun | undefined;
let model: ModelStub | undefined;
let home: TempHome | undefined;

afterEach(async () => {
  await app?.close();
  await model?.close();
  home?.remove();
  app = model = home = undefined;
});
afterAll(closeBrowser);

const stubServer = path.resolve(import.meta.dirname, "..", "..", "tests", "mcp", "fixtures", "stub_mcp_server.js");
const messageBox = (page: Page) => page.getByRole("textbox", { name: "消息" });
const bar = (page: Page) => page.getByRole("group", { name: /MCP 工具请求批准/ });

it("shows the destructive and the read-only hint of each waiting MCP call on the approval bar", async () => {
  model = await startModelStub();
  model.fallback = { text: '{"title":"自动标题"}' };
  home = createTempHome();
  const stub = model;
  app = await openApp({
    home,
    waitFor: "textarea",
    before: async (backend) => {
      await backend.invoke("llm-readiness:configure-custom-source", {
        baseURL: stub.url,
        apiKey: "sk-test",
        presetId: "custom",
        protocol: "openai",
        preferredModel: "stub-model",
        name: "Stub",
      });
      await backend.invoke("mcp:add", {
        name: "stub",
        command: process.execPath,
        args: [stubServer, "normal"],
        startupTimeoutMs: 30000,
        approvalMode: "always",
      });
    },
  });
  const page = app.page;
  await expect.poll(() => messageBox(page).isEnabled(), { timeout: 30_000 }).toBe(true);
  model.script({
    toolCalls: [
      { id: "call-remove", name: "mcp__stub__remove_file", arguments: { path: "notes.txt" } },
      { id: "call-echo", name: "mcp__stub__echo", arguments: { text: "hi" } },
      { id: "call-hang", name: "mcp__stub__hang", arguments: {} },
    ],
  });
  model.script({ text: "三个调用都被拒绝了。" });
  await messageBox(page).fill("tidy up");
  await messageBox(page).press("Enter");

  await expect.poll(() => bar(page).count(), { timeout: 60_000 }).toBe(1);
  await expect.poll(() => bar(page).textContent()).toContain("服务器未声明此工具无害，它可能修改或删除数据。");
  expect(await bar(page).textContent()).not.toContain("只读取数据");
  expect(app.describeAxe(await app.axe())).toEqual([]);
  await app.screenshot("mcp-approval-destructive");
  await bar(page).getByRole("button", { name: "拒绝" }).click();

  await expect.poll(() => bar(page).textContent(), { timeout: 60_000 }).toContain("服务器声明此工具只读取数据。");
  expect(await bar(page).textContent()).not.toContain("可能修改或删除数据");
  await app.screenshot("mcp-approval-read-only");
  await bar(page).getByRole("button", { name: "拒绝" }).click();

  // A tool that says nothing about itself counts as one that may change data.
  await expect.poll(() => bar(page).textContent(), { timeout: 60_000 }).toContain("服务器未声明此工具无害，它可能修改或删除数据。");
  expect(await bar(page).textContent()).toContain("hang");
  await app.screenshot("mcp-approval-unannotated");
  await bar(page).getByRole("button", { name: "拒绝" }).click();
  await expect.poll(() => page.getByRole("log", { name: "对话内容" }).textContent(), { timeout: 60_000 }).toContain("三个调用都被拒绝了");
  expect(app.problems()).toEqual([]);
});
