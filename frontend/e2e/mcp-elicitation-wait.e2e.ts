// How long a form an MCP server asks for waits for the user, as the user sees it on the
// chat screen: with the server's elicitationPausesTimeout on (its default) the call's
// clock stands still while the form waits, so an answer given well after the tool's
// whole limit still completes the call (here the page's own mcp:call), and the form says
// it may wait ten minutes; with it off the form says it ends with the call. The built
// page in Chromium, the real back end and the published reference server.
import fs from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import { closedAfterEach, openApp } from "./harness";

const opened = closedAfterEach();
const reference = path.resolve(import.meta.dirname, "..", "..", ".cache", "mcp-servers", "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");

it("waits for a slow answer while the call's clock stands still, and shows how long each form waits", async () => {
  expect(fs.existsSync(reference), "the MCP reference server is not installed; run scripts/setup").toBe(true);
  const app = (opened.run = await openApp({ path: "/#/chat", waitFor: "textarea" }));
  const { page, backend } = app;
  const add = async (name: string, settings: Record<string, unknown>) =>
    ((await backend.invoke("mcp:add", { name, command: process.execPath, args: [reference, "stdio"], startupTimeoutMs: 30000, ...settings })) as {
      server: { id: string };
    }).server.id;
  const ask = (serverId: string) =>
    backend.invoke("mcp:call", { serverId, method: "tools/call", params: { name: "trigger-elicitation-request", arguments: {} } });

  const patient = await add("everything", { toolTimeoutMs: 1000 });
  const answered = ask(patient);
  const form = page.getByRole("group", { name: "MCP 服务器 everything 向你询问" });
  await expect.poll(() => form.count(), { timeout: 60_000 }).toBe(1);
  await expect.poll(() => form.textContent()).toMatch(/还会等待你的回答 (10:00|9:5\d)/);
  await app.screenshot("mcp-elicitation-time-left");
  // The user takes longer than the call's whole limit: the form is still there.
  const answerAt = Date.now() + 2500;
  await expect.poll(() => Date.now() >= answerAt, { timeout: 10_000, interval: 250 }).toBe(true);
  expect(await form.count()).toBe(1);
  await form.getByRole("textbox", { name: "String *", exact: true }).fill("Grace Hopper");
  await form.getByRole("button", { name: "提交" }).click();
  const result = (await answered) as { success?: boolean; response?: unknown };
  expect(result.success).toBe(true);
  expect(JSON.stringify(result.response)).toContain("Grace Hopper");
  await expect.poll(() => form.count()).toBe(0);

  // A server that keeps its clock running: the form ends with the call.
  const hurried = await add("hurried", { toolTimeoutMs: 8000, elicitationPausesTimeout: false });
  const lapsing = ask(hurried);
  const short = page.getByRole("group", { name: "MCP 服务器 hurried 向你询问" });
  await expect.poll(() => short.count(), { timeout: 60_000 }).toBe(1);
  await expect.poll(() => short.textContent()).toMatch(/还会等待你的回答 0:0\d/);
  await short.getByRole("button", { name: "取消", exact: true }).click();
  expect(JSON.stringify(await lapsing)).toContain("cancel");
  expect(app.describeAxe(await app.axe())).toEqual([]);
  expect(app.problems()).toEqual([]);
});
