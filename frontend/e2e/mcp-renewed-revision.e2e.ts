// A server that loses its session and answers the new handshake with an older protocol
// revision: the MCP panel shows the revision the live session speaks, and says that the
// renewal changed it, instead of going on naming the first one. The server is a small
// HTTP one on 127.0.0.1 started here.
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, expect, it } from "vitest";
import { closedAfterEach, openApp } from "./harness";

const opened = closedAfterEach();

let server: http.Server | undefined;
afterEach(async () => {
  await new Promise((resolve) => (server ? server.close(resolve) : resolve(undefined)));
  server = undefined;
});

// Speaks 2025-11-25 in its first session and, once it forgot that one, only 2024-11-05.
async function startAgingServer(): Promise<string> {
  let sessions = 0;
  let live = "";
  server = http.createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const message = JSON.parse(body || "{}");
      const reply = (result: unknown, headers: Record<string, string> = {}) => {
        response.writeHead(200, { "Content-Type": "application/json", ...headers });
        response.end(JSON.stringify({ jsonrpc: "2.0", id: message.id, result }));
      };
      if (message.method === "initialize") {
        sessions += 1;
        live = `session-${sessions}`;
        return reply(
          { protocolVersion: sessions === 1 ? "2025-11-25" : "2024-11-05", capabilities: { tools: {} }, serverInfo: { name: "aging", version: "1" } },
          { "Mcp-Session-Id": live },
        );
      }
      if (request.headers["mcp-session-id"] !== live) {
        response.writeHead(404);
        return response.end();
      }
      if (message.id === undefined) {
        response.writeHead(202);
        return response.end();
      }
      if (message.method === "tools/list") return reply({ tools: [{ name: "echo" }, { name: "forget" }] });
      if (message.params?.name === "forget") live = "";
      reply({ content: [{ type: "text", text: "done" }] });
    });
  });
  await new Promise<void>((resolve) => server!.listen(0, "127.0.0.1", resolve));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}/mcp`;
}

it("shows the revision a renewed session speaks and warns that it changed", async () => {
  const url = await startAgingServer();
  const app = (opened.run = await openApp({ path: "/#/agents?group=mcp" }));
  const { page, backend } = app;
  const added = (await backend.invoke("mcp:add", { name: "aging", transport: "streamable-http", url, enabled: true })) as {
    server: { id: string };
  };
  const call = (name: string) => backend.invoke("mcp:call", { serverId: added.server.id, method: "tools/call", params: { name, arguments: {} } });
  await call("echo");
  await page.reload();
  const row = page.getByRole("listitem").filter({ has: page.getByRole("heading", { name: "aging" }) });
  await expect.poll(() => row.textContent(), { timeout: 60_000 }).toContain("协议版本 2025-11-25");
  expect(await row.getByText("服务器丢失了会话").count()).toBe(0);

  // The server restarts as an older version of itself: the next call opens a new session.
  await call("forget");
  expect(await call("echo")).toMatchObject({ success: true });
  await page.reload();
  await expect.poll(() => row.textContent(), { timeout: 60_000 }).toContain("协议版本 2024-11-05");
  const warning = row.getByText("服务器丢失了会话");
  await warning.waitFor();
  expect(await warning.textContent()).toContain("2025-11-25");
  expect(await row.textContent()).not.toContain("协议版本 2025-11-25");
  await app.screenshot("mcp-renewed-revision");
  expect(app.describeAxe(await app.axe())).toEqual([]);
  expect(app.problems()).toEqual([]);
});
