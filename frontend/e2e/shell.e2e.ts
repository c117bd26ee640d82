import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { seriousViolations } from "./a11y";
import { screenshotDir, startShell, type ShellRun } from "./shell-harness";

let run: ShellRun;

beforeEach(async () => {
  run = await startShell();
});
afterEach(async () => {
  // Nothing the page loads is refused by its content-security policy, and nothing throws.
  expect(run.pageProblems).toEqual([]);
  await run.close();
});

// A window that has been set up: a workspace folder and a ready source. The source's
// address is never called by these tests.
async function setUp(): Promise<void> {
  await run.backend.invoke("llm-readiness:configure-custom-source", {
    baseURL: "http://127.0.0.1:9/v1",
    apiKey: "",
    presetId: "custom",
    protocol: "openai",
    preferredModel: "stub-model",
    name: "Stub",
  });
}

const messageBox = (page: Page) => page.locator("main textarea").first();
const heading = (page: Page) => page.getByRole("heading", { level: 1 });

async function openChat(page: Page): Promise<void> {
  await page.goto(run.baseUrl);
  await page.waitForURL(/#\/chat$/);
  await messageBox(page).waitFor();
  await expect.poll(() => messageBox(page).isEnabled()).toBe(true);
}

describe("the shell", () => {
  it("opens chat once set up, reaches every area from the navigation, and keeps the area across a reload", async () => {
    await setUp();
    const { page } = run;
    await openChat(page);
    const nav = page.getByRole("navigation", { name: "主导航" });
    await expect.poll(() => nav.getByRole("link", { name: "对话" }).getAttribute("aria-current")).toBe("page");
    for (const [name, hash] of [
      ["知识库", "knowledge"],
      ["稿件", "manuscripts"],
      ["媒体", "media"],
      ["Kestrix", "kestrix"],
      ["智能体与工具", "agents"],
    ] as const) {
      await nav.getByRole("link", { name }).click();
      await page.waitForURL(new RegExp(`#/${hash}$`));
      await expect.poll(() => heading(page).textContent()).toBe(name);
      await expect.poll(() => page.locator("main").textContent()).toContain("这一部分还在建设中");
      await expect.poll(() => nav.getByRole("link", { name }).getAttribute("aria-current")).toBe("page");
    }
    await page.reload();
    await expect.poll(() => heading(page).textContent()).toBe("智能体与工具");
    await nav.getByRole("link", { name: "设置" }).click();
    await expect.poll(() => heading(page).textContent()).toBe("设置");
    await page.getByRole("button", { name: "打开首次启动向导" }).click();
    await page.waitForURL(/#\/setup$/);
    await expect.poll(() => heading(page).textContent()).toBe("欢迎使用 Vantor");
  });

  it("the first Tab shows the skip link, which moves the focus to the main content", async () => {
    await setUp();
    const { page } = run;
    await page.goto(`${run.baseUrl}#/settings`);
    await heading(page).waitFor();
    await page.keyboard.press("Tab");
    const skip = page.getByRole("link", { name: "跳到主要内容" });
    await expect.poll(() => skip.evaluate((element) => element === document.activeElement)).toBe(true);
    const box = await skip.boundingBox();
    expect(box && box.y >= 0 && box.height > 0).toBe(true);
    await page.keyboard.press("Enter");
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("main");
    await page.keyboard.press("Tab");
    // The next stop is inside the main content, not back in the header.
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest("main") !== null)).toBe(true);
  });

  it("the theme follows the system, and a chosen theme holds across a reload", async () => {
    const { page } = run;
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.goto(`${run.baseUrl}#/settings`);
    await heading(page).waitFor();
    const light = await background();
    await page.emulateMedia({ colorScheme: "dark" });
    const dark = await background();
    expect(dark).not.toBe(light);
    await page.emulateMedia({ colorScheme: "light" });
    await page.getByLabel("主题").selectOption("dark");
    await expect.poll(background).toBe(dark);
    await page.reload();
    await heading(page).waitFor();
    await expect.poll(background).toBe(dark);
    await page.screenshot({ path: path.join(screenshotDir(), "settings-dark-chosen.png"), fullPage: true });
    await page.getByLabel("主题").selectOption("system");
    await expect.poll(background).toBe(light);
  });

  it("a report left by an unclean end is shown after the restart, and discarding it removes it", async () => {
    await setUp();
    const { page } = run;
    await run.restartBackend({ unclean: true });
    // The report's event fired at start-up, before any page listened: the page must
    // find it by asking.
    await openChat(page);
    const notices = page.locator("main");
    await expect.poll(() => notices.textContent()).toContain("上次运行未正常结束。");
    await expect.poll(() => notices.textContent()).toContain("Detected previous unclean shutdown");
    await page.screenshot({ path: path.join(screenshotDir(), "shell-report-notice.png") });
    await notices.getByRole("button", { name: "忽略此报告" }).click();
    await expect.poll(() => notices.textContent()).not.toContain("上次运行未正常结束。");
    await expect.poll(async () => (await run.backend.invoke("logs:list-pending-reports")) as unknown[]).toEqual([]);
    await page.reload();
    await messageBox(page).waitFor();
    expect(await notices.textContent()).not.toContain("上次运行未正常结束。");
  });

  it("data of an earlier installation: the dialog starts the move, follows it and says how it ended", async () => {
    await run.close();
    run = await startShell({
      seedHome: (home) => {
        fs.mkdirSync(path.join(home, ".vantor/manuscripts"), { recursive: true });
        fs.writeFileSync(path.join(home, ".vantor/manuscripts/old-draft.md"), "# Old draft\n\nfrom the earlier version\n");
      },
    });
    const { page } = run;
    await page.goto(run.baseUrl);
    const dialog = page.getByRole("dialog", { name: "迁移旧版数据" });
    await dialog.waitFor();
    await expect.poll(() => dialog.textContent()).toContain("检测到 1 个旧版 Markdown 稿件");
    // The dialog is modal: the focus is inside it.
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest("dialog") !== null)).toBe(true);
    await page.screenshot({ path: path.join(screenshotDir(), "shell-migration-pending.png") });
    await dialog.getByRole("button", { name: "开始迁移" }).click();
    await expect.poll(() => dialog.textContent(), { timeout: 30000 }).toContain("旧稿件工程升级完成");
    await expect.poll(() => dialog.locator("progress").evaluate((bar) => (bar as HTMLProgressElement).value)).toBe(1);
    expect(fs.existsSync(path.join(run.home, ".vantor/manuscripts/old-draft.md"))).toBe(false);
    await dialog.getByRole("button", { name: "关闭" }).click();
    await expect.poll(() => dialog.isVisible()).toBe(false);
  });

  it("axe-core finds no serious or critical violation on the shell with chat open, light or dark", async () => {
    await setUp();
    const { page } = run;
    await openChat(page);
    for (const colorScheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme });
      await page.screenshot({ path: path.join(screenshotDir(), `shell-chat-${colorScheme}.png`) });
      expect(await seriousViolations(page), colorScheme).toEqual([]);
    }
  });
});
