// The MCP panel says which protocol revision a server was found to speak, and says
// plainly when a server speaks only revisions this program lacks. Two HTTP servers on
// 127.0.0.1 started here: the pinned server SDK's stateless peer, and one that claims
// only a revision from the future.
import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterEach, expect, it } from "vitest";
import { closedAfterEach, configureStubSource, createTempHome, openApp, repoDir, startModelStub } from "./harness";

const opened = closedAfterEach();
const kPeer = path.join(repoDir, "tests", "mcp", "fixtures", "stateless_sdk_server.mjs");
const kSdk = path.join(repoDir, ".cache", "mcp-servers", "node_modules", "@modelcontextprotocol", "server");

let peer: ChildProcess | undefined;
let future: http.Server | undefined;
afterEach(async () => {
  peer?.kill();
  await new Promise((resolve) => (future ? future.close(resolve) : resolve(undefined)));
  peer = future = undefined;
});

// The SDK peer on a free port, once it says it listens.
async function startPeer(): Promise<string> {
  const port = await new Promise<number>((resolve) => {
    const probe = http.createServer().listen(0, "127.0.0.1", () => {
      const { port: free } = probe.address() as AddressInfo;
      probe.close(() => resolve(free));
    });
  });
  peer = spawn(process.execPath, [kPeer, "http", String(port)], { stdio: ["ignore", "ignore", "pipe"] });
  await new Promise<void>((resolve, reject) => {
    peer!.stderr!.on("data", (chunk: Buffer) => chunk.toString().includes("listening on port") && resolve());
    peer!.once("exit", () => reject(new Error("the stateless peer ended before listening")));
  });
  return `http://127.0.0.1:${port}/mcp`;
}

// A server whose discovery names only a revision no client speaks yet.
async function startFuture(): Promise<string> {
  future = http.createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const message = JSON.parse(body || "{}");
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({
        jsonrpc: "2.0",
        id: message.id ?? null,
        result: { supportedVersions: ["2099-01-01"], capabilities: {}, serverInfo: { name: "future", version: "1" } },
      }));
    });
  });
  await new Promise<void>((resolve) => future!.listen(0, "127.0.0.1", resolve));
  return `http://127.0.0.1:${(future.address() as AddressInfo).port}/mcp`;
}

const row = (page: Page, name: string) =>
  page.getByRole("listitem").filter({ has: page.getByRole("heading", { name }) });

it.skipIf(!fs.existsSync(kSdk))("shows the revision a tested server speaks, and a server of an unknown revision as a clear failure", async () => {
  const [peerUrl, futureUrl] = [await startPeer(), await startFuture()];
  const model = (opened.model = await startModelStub());
  const home = (opened.home = createTempHome());
  const app = (opened.run = await openApp({
    home,
    path: "/#/agents?group=mcp",
    before: async (backend) => {
      await configureStubSource(backend, model.url);
      await backend.invoke("mcp:add", { name: "peer", transport: "streamable-http", url: peerUrl });
      await backend.invoke("mcp:add", { name: "future", transport: "streamable-http", url: futureUrl });
    },
  }));
  const { page } = app;

  await row(page, "peer").getByRole("button", { name: "测试" }).click();
  const tested = page.getByRole("region", { name: /peer/ });
  await expect.poll(() => tested.textContent(), { timeout: 60_000 }).toContain("协议版本 2026-07-28");
  expect(await tested.textContent()).toContain("echo");

  await row(page, "future").getByRole("button", { name: "测试" }).click();
  await expect.poll(() => row(page, "future").textContent(), { timeout: 60_000 }).toContain("连接失败");
  const alert = await row(page, "future").getByRole("alert").textContent();
  expect(alert).toContain("2099-01-01");
  expect(alert).toContain("Vantor 还不支持");
  expect(app.describeAxe(await app.axe())).toEqual([]);
  await app.screenshot("mcp-revisions");
});
