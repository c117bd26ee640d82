// An OAuth sign-in through the page against the MCP conformance suite's own authorization
// server: the suite (installed by scripts/setup) runs one of its auth scenarios with a
// stand-in client that only hands this test the scenario server's address and waits; the
// user adds that server in the MCP panel, chooses Sign in, follows the authorization page
// the program opens in Chromium back to the program's answer page, sees the panel say
// signed in, and has a chat turn call the server's tool. The suite then judges what the
// program sent to its servers, and the test asks for its verdict.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, repoDir, resultsDir, startModelStub } from "./harness";

afterAll(closeBrowser);

const kConformance = path.join(repoDir, "tests", "mcp", "conformance");
const kSuite = path.join(repoDir, ".cache", "mcp-conformance", "node_modules", "@modelcontextprotocol", "conformance", "dist", "index.js");
const kScenario = "auth/metadata-default";
const messageBox = (page: Page) => page.getByRole("textbox", { name: "消息" });

// The client the suite starts: writes the scenario server's address (its last argument)
// where the test reads it, then waits until the test says the user is done.
const kStandIn = `import fs from "node:fs";
fs.writeFileSync(process.env.STAND_IN_URL_FILE, process.argv.at(-1));
const until = Date.now() + 240000;
while (!fs.existsSync(process.env.STAND_IN_DONE_FILE) && Date.now() < until) await new Promise((r) => setTimeout(r, 200));
`;

// Resolves once `file` exists, with its text.
async function waitForFile(file: string, what: string, timeout = 120_000): Promise<string> {
  const until = Date.now() + timeout;
  while (!fs.existsSync(file) || !fs.readFileSync(file, "utf8").trim()) {
    if (Date.now() > until) throw new Error(`no ${what} after ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return fs.readFileSync(file, "utf8").trim();
}

it("signs in to the suite's auth scenario server from the MCP panel and calls its tool in a chat", async () => {
  expect(fs.existsSync(kSuite), "the MCP conformance suite is installed by scripts/setup").toBe(true);
  const home = createTempHome();
  const work = path.join(home.root, "conformance");
  fs.mkdirSync(work, { recursive: true });
  const files = {
    standIn: path.join(work, "stand-in.mjs"),
    url: path.join(work, "server-url.txt"),
    done: path.join(work, "done"),
    opened: path.join(work, "opened.txt"),
    recorder: path.join(work, "browser.mjs"),
    results: path.join(work, "results"),
  };
  fs.writeFileSync(files.standIn, kStandIn);
  // The "system browser" the program opens the sign-in page with: it writes the address
  // down, and the test follows it in Chromium as the user would.
  fs.writeFileSync(files.recorder, `import fs from "node:fs";\nfs.appendFileSync(${JSON.stringify(files.opened)}, process.argv.at(-1) + "\\n");\n`);

  let suiteOutput = "";
  const suite = spawn(
    process.execPath,
    [
      "--import", path.join(kConformance, "node20-register.mjs"),
      kSuite, "client",
      "--command", `${process.execPath} ${files.standIn}`,
      "--scenario", kScenario,
      "--timeout", "300000",
      "-o", files.results,
    ],
    { env: { ...process.env, NO_COLOR: "1", STAND_IN_URL_FILE: files.url, STAND_IN_DONE_FILE: files.done }, stdio: ["ignore", "pipe", "pipe"] },
  );
  suite.stdout.on("data", (chunk: Buffer) => (suiteOutput += chunk.toString()));
  suite.stderr.on("data", (chunk: Buffer) => (suiteOutput += chunk.toString()));
  const suiteEnded = new Promise<number | null>((resolve) => suite.once("exit", resolve));

  const model = await startModelStub();
  model.fallback = { text: '{"title":"自动标题"}' };
  const app = await openApp({
    home,
    path: "/#/agents?group=mcp",
    env: { VANTOR_BROWSER: `${process.execPath} ${files.recorder}` },
    before: async (backend) => {
      await backend.invoke("llm-readiness:configure-custom-source", {
        baseURL: model.url,
        apiKey: "sk-test",
        presetId: "custom",
        protocol: "openai",
        preferredModel: "stub-model",
        name: "Stub",
      });
    },
  });
  const signInContext = await app.browser.newContext({ viewport: { width: 1000, height: 600 } });
  try {
    const serverUrl = await waitForFile(files.url, "scenario server address");
    const { page } = app;

    // The user adds the server as streamable HTTP in the panel.
    await page.getByRole("heading", { level: 2, name: "MCP 服务" }).waitFor();
    await page.getByText("添加服务").click();
    await page.getByLabel("名称").fill("conformance");
    await page.getByLabel("连接方式").selectOption("streamable-http");
    await page.getByLabel("服务地址").fill(serverUrl);
    await page.getByLabel("批准方式").first().selectOption("never");
    await page.getByRole("button", { name: "添加", exact: true }).click();
    const row = page.getByRole("listitem").filter({ has: page.getByRole("heading", { name: "conformance" }) });
    await row.waitFor();

    // Its test is refused for want of a sign-in, which the row then offers.
    await row.getByRole("button", { name: "测试" }).click();
    await expect.poll(() => row.textContent(), { timeout: 60_000 }).toContain("需要登录");
    const signIn = row.getByRole("group", { name: "登录 conformance" });
    expect(fs.existsSync(files.opened)).toBe(false);
    await signIn.getByRole("button", { name: "登录", exact: true }).click();
    await expect.poll(() => signIn.textContent(), { timeout: 30_000 }).toContain("请在浏览器中完成登录");
    await app.screenshot("mcp-conformance-sign-in-waiting");

    // The user follows the authorization page the program opened; the suite's
    // authorization server sends the browser back to the program's answer address.
    const authorization = new URL((await waitForFile(files.opened, "sign-in page")).split("\n")[0]!);
    expect(authorization.pathname).toBe("/authorize");
    expect(authorization.searchParams.get("code_challenge_method")).toBe("S256");
    const back = new URL(authorization.searchParams.get("redirect_uri")!);
    expect(back.hostname).toBe("127.0.0.1");
    const browser = await signInContext.newPage();
    await browser.goto(authorization.href, { waitUntil: "load", timeout: 60_000 });
    expect(new URL(browser.url()).host).toBe(back.host);
    const answerPage = path.join(resultsDir, "mcp-conformance-sign-in-answer.png");
    await browser.screenshot({ path: answerPage });
    console.log(`screenshot: ${answerPage}`);

    await expect.poll(() => signIn.textContent(), { timeout: 60_000 }).toContain("已登录");
    expect(await signIn.getByRole("button", { name: "退出登录" }).count()).toBe(1);
    await row.getByRole("button", { name: "测试" }).click();
    const result = page.getByRole("region", { name: "conformance 的测试结果" });
    await expect.poll(() => result.textContent(), { timeout: 60_000 }).toContain("test-tool");
    await row.scrollIntoViewIfNeeded();
    await app.screenshot("mcp-conformance-signed-in");
    expect(app.describeAxe(await app.axe())).toEqual([]);

    // A chat turn calls the server's tool with the token the sign-in got.
    await page.goto(`${app.url}/#/chat`);
    await expect.poll(() => messageBox(page).isEnabled(), { timeout: 30_000 }).toBe(true);
    model.script({ toolCalls: [{ id: "call-test", name: "mcp__conformance__test_tool", arguments: {} }] });
    model.script({ text: "工具已调用。" });
    await messageBox(page).fill("调用 test-tool");
    await messageBox(page).press("Enter");
    const transcript = page.getByRole("log", { name: "对话内容" });
    await expect.poll(() => transcript.textContent(), { timeout: 60_000 }).toContain("工具已调用。");
    const card = transcript.locator("article.tool-card");
    expect(await card.getByRole("status").first().textContent()).toBe("已完成");
    // The server's answer reached the model as the tool's result.
    const toolResults = model
      .chatRequests()
      .flatMap((request) => (request.body as { messages?: { role: string; content?: unknown }[] }).messages ?? [])
      .filter((message) => message.role === "tool" && typeof message.content === "string")
      .map((message) => JSON.parse(message.content as string) as { data?: { response?: { result?: { content?: unknown } } } });
    expect(toolResults.map((answer) => answer.data?.response?.result?.content)).toEqual([[{ type: "text", text: "test" }]]);
    await app.screenshot("mcp-conformance-tool-call");
    expect(app.problems()).toEqual([]);
  } finally {
    fs.writeFileSync(files.done, "done");
    const code = await Promise.race([suiteEnded, new Promise<"late">((resolve) => setTimeout(() => resolve("late"), 120_000))]);
    if (code === "late") suite.kill();
    await signInContext.close();
    await app.close();
    await model.close();
    // The suite's verdict on what the program sent: every check of the scenario passed.
    const checks = fs.existsSync(files.results)
      ? fs.readdirSync(files.results, { recursive: true, encoding: "utf8" }).filter((name) => name.endsWith("checks.json"))
      : [];
    const verdicts = checks.flatMap(
      (name) => JSON.parse(fs.readFileSync(path.join(files.results, name), "utf8")) as { id: string; status: string; description?: string }[],
    );
    const failed = verdicts.filter((check) => check.status === "FAILURE").map((check) => `${check.id}: ${check.description ?? ""}`);
    home.remove();
    console.log(`the suite's checks of ${kScenario}: ${verdicts.length}, ${failed.length} failed`);
    // The sign-in's own checks among them: the authorization request with PKCE and the
    // token the server accepted.
    expect(verdicts.map((check) => check.id), suiteOutput).toEqual(
      expect.arrayContaining(["authorization-request", "pkce-verifier-matches-challenge", "valid-bearer-token"]),
    );
    expect(failed, suiteOutput).toEqual([]);
    expect(code, suiteOutput).toBe(0);
  }
});
