import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, kReloadCuts, openApp, type AppRun, type HeadlessBackend } from "./harness";

let run: AppRun | undefined;

afterEach(async () => {
  // Nothing the page loads is refused by its content-security policy, and nothing throws.
  // A reload cuts the calls still under way; that is not the page's fault.
  if (run) expect(run.problems(kReloadCuts)).toEqual([]);
  await run?.close();
  run = undefined;
});
afterAll(closeBrowser);

// A window that has been set up: a workspace folder and a ready source. The source's
// address is never called by these tests.
async function setUp(backend: HeadlessBackend): Promise<void> {
  await backend.invoke("llm-readiness:configure-custom-source", {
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

async function openSetUp(path = "/"): Promise<AppRun> {
  run = await openApp({ before: setUp, path });
  return run;
}

async function waitForChat(page: Page): Promise<void> {
  await page.waitForURL(/#\/chat$/);
  await messageBox(page).waitFor();
  await expect.poll(() => messageBox(page).isEnabled()).toBe(true);
}

describe("the shell", () => {
  it("opens chat once set up, reaches every area from the navigation, and keeps the area across a reload", async () => {
    const { page } = await openSetUp();
    await waitForChat(page);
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
      // Each area opens its own screen under its own heading.
      await expect.poll(() => heading(page).count()).toBe(1);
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

  it("a window that cannot chat yet offers first start from the badge, whatever area is open", async () => {
    run = await openApp({ path: "/#/media" });
    const { page } = run;
    await expect.poll(() => page.getByTestId("readiness-badge").textContent()).toContain("模型未就绪");
    await page.getByRole("banner").getByRole("link", { name: "去配置模型" }).click();
    await page.waitForURL(/#\/setup$/);
    await expect.poll(() => heading(page).textContent()).toBe("欢迎使用 Vantor");
    await expect.poll(() => page.getByRole("banner").getByRole("link", { name: "去配置模型" }).count()).toBe(0);
  });

  it("the first Tab shows the skip link, which moves the focus to the main content", async () => {
    const { page } = await openSetUp("/#/settings");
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

  it("keeps the header and the navigation in view while a long screen scrolls, folds the rail to icons, and a new start opens the area last used", async () => {
    // Wide enough for the rail: a narrower window folds it into the header (the fit suite).
    run = await openApp({ before: setUp, path: "/#/settings", viewport: { width: 1200, height: 560 } });
    const { page } = run;
    await heading(page).waitFor();
    const main = page.locator("main");
    const nav = page.getByRole("navigation", { name: "主导航" });
    // The settings screen is longer than a small window: only its content scrolls.
    await expect.poll(() => main.evaluate((element) => element.scrollHeight > element.clientHeight + 100)).toBe(true);
    await main.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await expect.poll(() => main.evaluate((element) => element.scrollTop)).toBeGreaterThan(100);
    expect(await page.evaluate(() => document.scrollingElement?.scrollTop ?? 0)).toBe(0);
    for (const part of [nav.getByRole("link", { name: "对话" }), nav.getByRole("link", { name: "设置" }), page.getByRole("banner")]) {
      const box = await part.boundingBox();
      expect(box !== null && box.y >= 0 && box.y + box.height <= 560).toBe(true);
    }
    await run.screenshot("shell-settings-scrolled");

    // Folded, the rail keeps every area reachable by its name and holds across a reload.
    const wide = (await nav.boundingBox())!.width;
    await page.getByRole("button", { name: "收起导航" }).click();
    await expect.poll(async () => (await nav.boundingBox())!.width).toBeLessThan(wide / 2);
    await page.reload();
    await heading(page).waitFor();
    await expect.poll(() => page.getByRole("button", { name: "展开导航" }).getAttribute("aria-expanded")).toBe("false");
    await nav.getByRole("link", { name: "媒体" }).click();
    await page.waitForURL(/#\/media$/);
    await heading(page).waitFor();
    await run.screenshot("shell-nav-collapsed");
    await page.getByRole("button", { name: "展开导航" }).click();
    await expect.poll(async () => (await nav.boundingBox())!.width).toBe(wide);

    // A start with no area in the address opens the one the user was last in.
    await page.goto(`${run.url}/`);
    await page.waitForURL(/#\/media$/);
    await expect.poll(() => nav.getByRole("link", { name: "媒体" }).getAttribute("aria-current")).toBe("page");
  });

  it("the command menu reaches every screen and the shared actions with the keyboard, and the keys show in one sheet", async () => {
    const { page } = await openSetUp();
    await waitForChat(page);
    for (const [typed, name, hash] of [
      ["知识", "知识库", "knowledge"],
      ["稿件", "稿件", "manuscripts"],
      ["媒体", "媒体", "media"],
      ["kestrix", "Kestrix", "kestrix"],
      ["智能体", "智能体与工具", "agents"],
      ["设置", "设置", "settings"],
      ["工作台", "工作台", "home"],
      ["对话", "对话", "chat"],
    ] as const) {
      await page.keyboard.press("Control+K");
      const menu = page.getByRole("dialog", { name: "命令菜单" });
      await menu.waitFor();
      // The caret is in the menu's search as it opens.
      await expect.poll(() => page.evaluate(() => document.activeElement?.hasAttribute("cmdk-input") === true)).toBe(true);
      await page.keyboard.type(typed);
      await expect.poll(() => menu.getByRole("option", { selected: true }).textContent()).toContain(name);
      if (hash === "knowledge") await run!.screenshot("shell-command-menu");
      await page.keyboard.press("Enter");
      await page.waitForURL(new RegExp(`#/${hash}$`));
      await expect.poll(() => menu.count()).toBe(0);
    }
    // The screen keys go straight there.
    await page.keyboard.press("Control+3");
    await page.waitForURL(/#\/knowledge$/);
    // A new chat from anywhere opens the chat with an empty composer.
    await page.keyboard.press("Control+K");
    await expect.poll(() => page.evaluate(() => document.activeElement?.hasAttribute("cmdk-input") === true)).toBe(true);
    await page.keyboard.type("新对话");
    await page.keyboard.press("Enter");
    await page.waitForURL(/#\/chat\?new=\d+$/);
    await expect.poll(() => page.getByRole("heading", { level: 2, name: "新对话" }).count()).toBe(1);
    // Escape closes the menu without doing anything.
    await page.keyboard.press("Control+K");
    await page.getByRole("dialog", { name: "命令菜单" }).waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog", { name: "命令菜单" }).count()).toBe(0);
    // The shortcuts sheet.
    await page.keyboard.press("Control+/");
    const sheet = page.getByRole("dialog", { name: "键盘快捷键" });
    await expect.poll(() => sheet.textContent()).toContain("Ctrl+K");
    await run!.screenshot("shell-shortcuts");
    await page.keyboard.press("Escape");
    await expect.poll(() => sheet.isVisible()).toBe(false);
  });

  it("the theme follows the system, and a chosen theme holds across a reload", async () => {
    const { page } = await openSetUp("/#/settings");
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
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
    await run!.screenshot("settings-dark-chosen", { fullPage: true });
    await page.getByLabel("主题").selectOption("system");
    await expect.poll(background).toBe(light);
  });

  it("a report left by an unclean end is shown after the restart, and discarding it removes it", async () => {
    const app = await openSetUp();
    const { page } = app;
    await waitForChat(page);
    await app.restartBackend({ kill: true });
    // The report's event fired at start-up, before this page loaded: the page must find
    // it by asking.
    await app.reload();
    await waitForChat(page);
    const notices = page.locator("main");
    await expect.poll(() => notices.textContent()).toContain("运行报告：");
    await expect.poll(() => notices.textContent()).toContain("Vantor 上次没有正常退出。");
    await run!.screenshot("shell-report-notice");
    await notices.getByRole("button", { name: "忽略此报告" }).click();
    await expect.poll(() => notices.textContent()).not.toContain("运行报告：");
    await expect.poll(async () => (await app.backend.invoke("logs:list-pending-reports")) as unknown[]).toEqual([]);
    await page.reload();
    await messageBox(page).waitFor();
    expect(await notices.textContent()).not.toContain("运行报告：");
  });

  it("data of an earlier installation: the dialog starts the move, follows it and says how it ended", async () => {
    // The back end looks for earlier data when it starts, so the files are there first:
    // the earlier generation's own workspace folder, which kept manuscripts as plain files.
    const home = createTempHome();
    const manuscripts = path.join(home.home, ".quellmarch", "spaces", "default", "manuscripts");
    fs.mkdirSync(manuscripts, { recursive: true });
    fs.writeFileSync(path.join(manuscripts, "old-draft.md"), "# Old draft\n\nfrom the earlier version\n");
    const app = await openApp({ home });
    run = app;
    const { page } = app;
    const dialog = page.getByRole("dialog", { name: "导入旧版数据" });
    await dialog.waitFor();
    await expect.poll(() => dialog.textContent()).toContain("检测到 1 个旧版 Markdown 稿件");
    // The dialog is modal: the focus is inside it.
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest("dialog") !== null)).toBe(true);
    await run!.screenshot("shell-migration-pending");
    await dialog.getByRole("button", { name: "开始导入" }).click();
    await expect.poll(() => dialog.textContent(), { timeout: 30000 }).toContain("旧稿件工程升级完成");
    await expect.poll(() => dialog.locator("progress").evaluate((bar) => (bar as HTMLProgressElement).value)).toBe(1);
    expect(fs.existsSync(path.join(manuscripts, "old-draft.md"))).toBe(false);
    await dialog.getByRole("button", { name: "关闭" }).click();
    await expect.poll(() => dialog.isVisible()).toBe(false);
    expect(app.problems()).toEqual([]);
    await app.close();
    run = undefined;
    home.remove();
  });

  it("a manuscript this version made is not offered for migration at the next start", async () => {
    const home = createTempHome();
    let app = await openApp({ home, before: setUp });
    run = app;
    await waitForChat(app.page);
    // What 新建稿件 sends.
    await app.backend.invoke("manuscripts:create-file", { parentPath: "", name: "周末计划", content: "" });
    expect(fs.existsSync(path.join(home.home, "Vantor", "manuscripts", "周末计划.md"))).toBe(true);
    await app.close();
    app = await openApp({ home, before: setUp });
    run = app;
    await waitForChat(app.page);
    expect(await app.page.getByRole("dialog", { name: "导入旧版数据" }).count()).toBe(0);
    expect(app.problems()).toEqual([]);
    await app.close();
    run = undefined;
    home.remove();
  });

  it("axe-core finds no serious or critical violation on the shell with chat open, light or dark", async () => {
    const app = await openSetUp();
    const { page } = app;
    await waitForChat(page);
    for (const colorScheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme });
      await app.screenshot(`shell-chat-${colorScheme}`);
      expect(app.describeAxe(await app.axe()), colorScheme).toEqual([]);
    }
  });
});
