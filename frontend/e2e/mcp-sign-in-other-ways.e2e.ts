// Signing in to HTTP MCP servers without a browser, and a key-bound sign-in a server keeps
// refusing, as a user meets them in the MCP panel against the real back end and the
// fixture server with its own authorization service on 127.0.0.1: the user gives the
// workload token file the administrator named under "other ways to sign in", the row says
// it is signed in that way and the server's tools list; a server that asks for a new proof
// nonce every time ends the test with the page's own words for what to do.
import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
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

async function startOAuthServer(mode: string): Promise<string> {
  const script = path.join(kFixtures, "oauth_mcp_server.mjs");
  const child = (server = spawn(process.execPath, [script, "0", mode], { stdio: ["ignore", "pipe", "inherit"] }));
  const line = await new Promise<string>((resolve, reject) => {
    readline.createInterface({ input: child.stdout! }).once("line", resolve);
    child.once("exit", () => reject(new Error("the OAuth fixture ended before listening")));
  });
  return `http://127.0.0.1:${line.replace("listening ", "")}`;
}

async function openWithServer(base: string) {
  const home = (opened.home = createTempHome());
  const app = (opened.run = await openApp({
    home,
    env: { VANTOR_BROWSER: `${process.execPath} ${path.join(kFixtures, "oauth_browser.mjs")}` },
    path: "/#/agents?group=mcp",
  }));
  await app.backend.invoke("mcp:add", { name: "notes", transport: "streamable-http", url: `${base}/mcp`, enabled: true });
  await app.page.reload();
  const row = app.page.getByRole("listitem").filter({ has: app.page.getByRole("heading", { name: "notes" }) });
  await row.waitFor();
  return { app, home, row, signIn: row.getByRole("group", { name: "登录 notes" }) };
}

describe("MCP sign-in without a browser", () => {
  it("signs in with a workload token file from the other ways to sign in, and lists the server's tools", async () => {
    const base = await startOAuthServer("assertion");
    const { app, home, row, signIn } = await openWithServer(base);
    const tokenFile = path.join(home.root, "workload-token");
    fs.writeFileSync(tokenFile, "workload-token-from-the-platform\n", { mode: 0o600 });

    // The browser way is no use here: the row says what to do instead.
    await signIn.getByRole("button", { name: "登录", exact: true }).click();
    await expect.poll(() => signIn.textContent(), { timeout: 60_000 }).toContain("请打开“其他登录方式”");

    await signIn.getByText("其他登录方式", { exact: true }).click();
    expect(await signIn.textContent()).toContain("平台存放工作负载令牌的文件路径");
    await signIn.getByLabel("工作负载令牌文件").fill(tokenFile);
    await app.screenshot("mcp-sign-in-workload-file");
    await signIn.getByRole("button", { name: "用此文件登录" }).click();
    await expect.poll(() => signIn.textContent(), { timeout: 60_000 }).toContain("已登录");
    expect(await signIn.textContent()).toContain(`通过 ${base} · 工作负载令牌登录`);
    // No browser was opened for it.
    const stats = (await (await fetch(`${base}/test/stats`)).json()) as { authorizations: number; assertions: string[] };
    expect(stats.authorizations).toBe(0);
    expect(stats.assertions).toEqual(["workload-token-from-the-platform"]);

    await row.getByRole("button", { name: "测试" }).click();
    const result = app.page.getByRole("region", { name: "notes 的测试结果" });
    await expect.poll(() => result.textContent(), { timeout: 60_000 }).toContain("whoami");
    // The token never reaches the page.
    expect(await app.page.content()).not.toContain("workload-token-from-the-platform");
    await app.screenshot("mcp-signed-in-workload");
    expect(app.describeAxe(await app.axe())).toEqual([]);
  });

  it("says what to do when a key-bound server keeps asking for a new proof nonce", async () => {
    const base = await startOAuthServer("dpop-nonce-loop");
    const { app, row, signIn } = await openWithServer(base);
    await signIn.getByRole("button", { name: "登录", exact: true }).click();
    await expect.poll(() => signIn.textContent(), { timeout: 60_000 }).toContain("已登录");
    expect(await signIn.textContent()).toContain("浏览器登录 · 令牌绑定密钥（DPoP）");

    await row.getByRole("button", { name: "测试" }).click();
    const alert = row.getByRole("alert").first();
    await expect.poll(() => alert.textContent(), { timeout: 60_000 }).toContain("不断要求 Vantor 重新证明绑定密钥的登录");
    expect(await alert.textContent()).toContain("请在 MCP 设置里退出登录后重新登录");
    expect(await row.textContent()).not.toContain("use_dpop_nonce");
    expect(await row.textContent()).not.toContain("HTTP 401");
    await app.screenshot("mcp-dpop-nonce-refused");
  });
});
