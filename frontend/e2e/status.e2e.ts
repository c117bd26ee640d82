// What the page says about itself: the header's connection badge and the banners read
// one state, and a kind of notice is shown once however often it happened. The built
// page in Chromium against a real `vantor --headless`.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, configureStubSource, kReloadCuts, openApp, startModelStub } from "./harness";
import { shimPath } from "./harness/bridge-server";

const opened = closedAfterEach();

const badge = (page: Page) => page.getByTestId("connection");
const banner = (page: Page) => page.getByTestId("connection-banner");

async function openSetUp() {
  const model = (opened.model = await startModelStub());
  const run = (opened.run = await openApp({ before: (backend) => configureStubSource(backend, model.url) }));
  await expect.poll(() => badge(run.page).getAttribute("data-state"), { timeout: 30_000 }).toBe("connected");
  return run;
}

describe("the header and the banners", () => {
  it("agree once the back end is stopped, and clear together when one is back", async () => {
    const run = await openSetUp();
    const { page } = run;
    expect(await banner(page).count()).toBe(0);

    await run.backend.kill();
    await expect.poll(() => badge(page).getAttribute("data-state"), { timeout: 15_000 }).toBe("lost");
    await expect.poll(() => banner(page).count(), { timeout: 15_000 }).toBe(1);
    expect(await badge(page).textContent()).toContain("连接已断开");
    expect(await badge(page).textContent()).not.toContain("已连接");
    expect(await banner(page).textContent()).toContain("连不上 Vantor 服务");
    await run.screenshot("status-backend-stopped");

    await run.restartBackend();
    await expect.poll(() => badge(page).getAttribute("data-state"), { timeout: 15_000 }).toBe("connected");
    await expect.poll(() => banner(page).count(), { timeout: 15_000 }).toBe(0);
  });
});

describe("a page without a bridge", () => {
  const here = closedAfterEach(kReloadCuts);

  it("says in the header what the banner says: not connected", async () => {
    const run = (here.run = await openApp());
    const { page } = run;
    // The page loads as a plain browser tab would, with no back end to talk to.
    await page.route(`**${shimPath}`, (route) => route.fulfill({ status: 200, contentType: "text/javascript", body: "" }));
    // Without a back end there is no version to wait for: the banner is what shows.
    await page.reload({ waitUntil: "load" });
    await expect.poll(() => banner(page).textContent(), { timeout: 15_000 }).toContain("页面没有连上 Vantor 服务");
    expect(await badge(page).getAttribute("data-state")).toBe("lost");
    expect(await badge(page).textContent()).toContain("连接已断开");
    expect(await badge(page).textContent()).not.toContain("已连接");
    await run.screenshot("status-no-bridge");
  });
});

describe("notices of one kind", () => {
  it("after two crashes, one banner says the last run did not end cleanly, and discarding it discards both reports", async () => {
    const run = await openSetUp();
    const { page } = run;
    await run.restartBackend({ kill: true });
    await run.restartBackend({ kill: true });
    expect(((await run.backend.invoke("logs:list-pending-reports")) as unknown[]).length).toBeGreaterThanOrEqual(2);
    await run.reload();
    const notices = page.locator(".diagnostics .ui-banner");
    await expect.poll(() => page.locator(".diagnostics").textContent(), { timeout: 15_000 }).toContain("Vantor 上次没有正常退出。");
    expect(await notices.filter({ hasText: "上次没有正常退出" }).count()).toBe(1);
    await run.screenshot("status-two-crashes");
    await notices.getByRole("button", { name: "忽略此报告" }).click();
    await expect.poll(() => page.locator(".diagnostics").count()).toBe(0);
    await expect.poll(async () => (await run.backend.invoke("logs:list-pending-reports")) as unknown[]).toEqual([]);
  });
});

describe("the model badge", () => {
  it("offers set-up only when no model is configured; a configured, untested one offers the test", async () => {
    const run = await openSetUp();
    const { page } = run;
    const header = page.getByRole("banner");
    await expect.poll(() => page.getByTestId("readiness-badge").textContent()).toContain("尚未测试连接");
    await expect.poll(() => header.getByRole("link", { name: "去测试连接" }).count()).toBe(1);
    expect(await header.getByRole("link", { name: "去配置模型" }).count()).toBe(0);
    await run.screenshot("status-model-untested");
    await header.getByRole("link", { name: "去测试连接" }).click();
    await page.waitForURL(/#\/setup$/);
  });
});

describe("the runtime's own steps", () => {
  it("a tool search shows as finding tools, never by its id", async () => {
    const run = await openSetUp();
    const { page } = run;
    opened.model!.unstreamed = { text: '{"title":"标题"}' };
    opened.model!.script({ toolCalls: [{ name: "tool_search", arguments: { query: "image" } }] }, { text: "找到了。" });
    const box = page.getByRole("textbox", { name: "消息" });
    await expect.poll(() => box.isEnabled(), { timeout: 30_000 }).toBe(true);
    await box.fill("找一个处理图片的工具");
    await box.press("Enter");
    const transcript = page.getByRole("log", { name: "对话内容" });
    await expect.poll(() => transcript.locator(".turn[data-status=done]").count(), { timeout: 30_000 }).toBe(1);
    const step = transcript.locator(".tool-card .tool-name");
    await expect.poll(() => step.allTextContents()).toEqual(["查找工具…"]);
    expect(await transcript.textContent()).not.toContain("tool_search");
    await run.screenshot("status-tool-search-step");
  });
});
