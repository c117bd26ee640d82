// An MCP server added and tested in the real desktop window (vantor-desktop --automation
// through WebKitWebDriver), with the pinned reference server.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { repoDir, windowSuite } from "./harness";
import { css, openWindow, xpath } from "./harness/webdriver";

const kEverything = path.join(repoDir, ".cache", "mcp-servers", "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");
const { missing, held } = windowSuite("the window MCP test", () =>
  fs.existsSync(kEverything) ? undefined : "the MCP reference server is not installed");

describe.skipIf(missing !== undefined)("MCP servers in the real window", () => {
  it("adds the reference server and lists its tools on Test", async () => {
    const win = (held.win = await openWindow({ waitFor: null }));
    const { session } = win;
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="智能体与工具"]'), 60_000));
      await session.click(await session.find(xpath('//summary[normalize-space(.)="添加服务"]')));
      await session.sendKeys(await session.find(css('input[name="mcp-name"]')), "everything");
      await session.sendKeys(await session.find(css('input[name="mcp-command"]')), process.execPath);
      await session.sendKeys(await session.find(css('textarea[name="mcp-args"]')), `${kEverything}\uE007stdio`);
      await session.click(await session.find(xpath('//button[normalize-space(.)="添加"]')));
      await session.click(await session.find(xpath('//li[.//h3[normalize-space(.)="everything"]]//button[normalize-space(.)="测试"]')));
      const result = await session.find(css('[role="region"].agents-test'), 60_000);
      await session.waitFor(async () => /工具（\d+）/.test(await session.text(result)), 60_000, "the tools of the server");
      expect(await session.text(result)).toContain("echo");
      // The row names the revision its live session speaks (beside the test's result).
      const revision = await session.find(
        xpath('//li[.//h3[normalize-space(.)="everything"]]/p[starts-with(normalize-space(.), "协议版本 ")]'), 60_000);
      expect(await session.text(revision)).toMatch(/^协议版本 \d{4}-\d{2}-\d{2}$/);
      const shot = await session.screenshot("window-agents-mcp");
      console.log(`the MCP screen in the real window: ${shot}`);
    } catch (error) {
      await session.screenshot("window-agents-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }
  });
});
