// Signing in to an HTTP MCP server that asks for OAuth, as a user does it in the MCP
// panel against the real back end: the test finds that the server wants a sign-in, the
// user chooses Sign in, the "browser" (a script the program opens, which follows the
// sign-in page of the server's own authorization service on 127.0.0.1) comes back with
// the answer, the row says whom the user is signed in with, the server's tools list,
// and Sign out forgets it.
import { spawn, type ChildProcess } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { afterEach, describe, expect, it } from "vitest";
import { closedAfterEach, createTempHome, kReloadCuts, openApp, repoDir } from "./harness";

const opened = closedAfterEach(kReloadCuts);
const kFixtures = path.join(repoDir, "tests", "mcp", "fixtures");

let server: ChildProcess | undefined;
afterEach(() => {
  server?.kill();
  server = undefined;
});

async function startOAuthServer(): Promise<string> {
  const child = (server = spawn(process.execPath, [path.join(kFixtures, "oauth_mcp_server.mjs")], { stdio: ["ignore", "pipe", "inherit"] }));
  const line = await new Promise<string>((resolve, reject) => {
    readline.createInterface({ input: child.stdout! }).once("line", resolve);
    child.once("exit", () => reject(new Error("the OAuth fixture ended before listening")));
  });
  return `http://127.0.0.1:${line.replace("listening ", "")}`;
}

describe("MCP sign-in", () => {
  it("signs in to a server that asks for it from its row, lists its tools, and signs out", async () => {
    const base = await startOAuthServer();
    const home = (opened.home = createTempHome());
    const app = (opened.run = await openApp({
      home,
      env: { VANTOR_BROWSER: `${process.execPath} ${path.join(kFixtures, "oauth_browser.mjs")}` },
      path: "/#/agents?group=mcp",
    }));
    const { page } = app;
    await app.backend.invoke("mcp:add", { name: "notes", transport: "streamable-http", url: `${base}/mcp`, enabled: true });
    await page.reload();
    const row = page.getByRole("listitem").filter({ has: page.getByRole("heading", { name: "notes" }) });
    await row.waitFor();

    // The test is refused for want of a sign-in; the row then asks for one.
    await row.getByRole("button", { name: "测试" }).click();
    await expect.poll(() => row.textContent(), { timeout: 60_000 }).toContain("需要登录");
    expect(await row.getByRole("alert").first().textContent()).toContain("需要登录");
    await app.screenshot("mcp-sign-in-needed");

    const signIn = row.getByRole("group", { name: "登录 notes" });
    await signIn.getByRole("button", { name: "登录", exact: true }).click();
    await expect.poll(() => signIn.textContent(), { timeout: 60_000 }).toContain("已登录");
    expect(await signIn.textContent()).toContain(`通过 ${base}`);
    expect(await signIn.textContent()).toContain("权限：notes:read");

    await row.getByRole("button", { name: "测试" }).click();
    const result = page.getByRole("region", { name: "notes 的测试结果" });
    await expect.poll(() => result.textContent(), { timeout: 60_000 }).toContain("whoami");
    await app.screenshot("mcp-signed-in");
    expect(app.describeAxe(await app.axe())).toEqual([]);

    await signIn.getByRole("button", { name: "退出登录" }).click();
    await expect.poll(() => signIn.getByRole("button", { name: "退出登录" }).count()).toBe(0);
    expect(await signIn.textContent()).not.toContain("已登录");
    const status = (await app.backend.invoke("mcp:oauth-status", { serverId: "notes" })) as { signedIn?: boolean };
    expect(status.signedIn).toBe(false);
  });
});
