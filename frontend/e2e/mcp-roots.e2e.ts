// Which workspace folders an MCP server may see, chosen in the MCP panel as a user does
// it: the built page in Chromium against the real back end and the reference filesystem
// server, started with a folder of its own outside the workspace. Until the user ticks a
// folder the server keeps that folder; once the user saves one folder of the workspace,
// the server lists only that one, and a second choice reaches the connected server.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { closedAfterEach, configureStubSource, createTempHome, openApp, repoDir, startModelStub, type HeadlessBackend } from "./harness";

const opened = closedAfterEach();
const kFilesystem = path.join(repoDir, ".cache", "mcp-servers", "node_modules", "@modelcontextprotocol", "server-filesystem", "dist", "index.js");

const row = (page: Page, name: string) => page.getByRole("listitem").filter({ has: page.getByRole("heading", { name }) });

// What the server says it may read, through the program as the agent's calls go.
async function allowed(backend: HeadlessBackend): Promise<string> {
  const answer = (await backend.invoke("mcp:call", {
    serverId: "mcp-files",
    method: "tools/call",
    params: { name: "list_allowed_directories", arguments: {} },
  })) as { response?: { result?: { content?: { text?: string }[] } } };
  return answer.response?.result?.content?.[0]?.text ?? JSON.stringify(answer);
}

it.skipIf(!fs.existsSync(kFilesystem))("lets the user give a server one workspace folder, and the server then lists only that", async () => {
  const model = (opened.model = await startModelStub());
  const home = (opened.home = createTempHome());
  const own = path.join(fs.realpathSync(home.root), "own-folder");
  fs.mkdirSync(own);
  let workspace = "";
  const app = (opened.run = await openApp({
    home,
    path: "/#/agents?group=mcp",
    before: async (backend) => {
      await configureStubSource(backend, model.url);
      await backend.invoke("mcp:add", { name: "files", command: process.execPath, args: [kFilesystem, own], startupTimeoutMs: 30000 });
      workspace = ((await backend.invoke("mcp:roots", { serverId: "mcp-files" })) as { workspace: string }).workspace;
      for (const folder of ["drafts", "notes"]) fs.mkdirSync(path.join(workspace, folder), { recursive: true });
    },
  }));
  const { page } = app;
  const files = row(page, "files");
  const roots = files.getByRole("group", { name: "files 可见的文件夹" });
  await expect.poll(() => files.locator("summary", { hasText: "可见的文件夹" }).textContent(), { timeout: 30_000 }).toContain("看不到");
  await files.locator("summary", { hasText: "可见的文件夹" }).click();
  await expect.poll(() => roots.getByRole("status").textContent(), { timeout: 30_000 }).toBe("它现在看不到工作区中的任何文件夹。");
  expect(await roots.getByRole("checkbox", { checked: true }).count()).toBe(0);
  expect(await allowed(app.backend)).toContain(own);
  await app.screenshot("mcp-roots-none");

  await roots.getByRole("checkbox", { name: "drafts" }).click();
  await roots.getByRole("button", { name: "保存可见文件夹" }).click();
  await expect.poll(() => roots.getByRole("status").textContent(), { timeout: 30_000 }).toBe("它现在可见 1 个文件夹。");
  const drafts = path.join(workspace, "drafts");
  await expect.poll(() => allowed(app.backend), { timeout: 60_000 }).toContain(drafts);
  expect(await allowed(app.backend)).not.toContain(own);
  expect(app.describeAxe(await app.axe())).toEqual([]);
  await app.screenshot("mcp-roots-drafts");

  // Another folder in place of the first: the connected server is told and follows.
  await roots.getByRole("checkbox", { name: "drafts" }).click();
  await roots.getByRole("checkbox", { name: "notes" }).click();
  await roots.getByRole("button", { name: "保存可见文件夹" }).click();
  const notes = path.join(workspace, "notes");
  await expect.poll(() => allowed(app.backend), { timeout: 60_000 }).toContain(notes);
  expect(await allowed(app.backend)).not.toContain(drafts);
  await expect.poll(() => files.textContent(), { timeout: 30_000 }).toContain("已连接");

  // A folder outside the workspace, typed in, is refused in the page's words.
  await roots.getByLabel("工作区中的其他文件夹（相对路径，可不填）").fill("../outside");
  await roots.getByRole("button", { name: "保存可见文件夹" }).click();
  await expect.poll(() => roots.getByRole("alert").textContent(), { timeout: 30_000 }).toContain("“../outside”不在工作区内");
  expect(await allowed(app.backend)).toContain(notes);
  await app.screenshot("mcp-roots-refused");
});
