// A settings save in the real desktop window (vantor-desktop --automation through
// WebKitWebDriver), and the saved value in a second window on the same home.
import { describe, expect, it } from "vitest";
import { createTempHome, windowSuite } from "./harness";
import { css, openWindow, xpath, type WindowRun } from "./harness/webdriver";

const { missing, held } = windowSuite("the window settings test");

async function openSearchGroup(run: WindowRun): Promise<void> {
  const { session } = run;
  await session.click(await session.find(xpath('//nav//a[normalize-space(.)="设置"]'), 60_000));
  await session.click(await session.find(xpath('//nav//a[normalize-space(.)="联网搜索"]')));
  await session.find(xpath('//h2[normalize-space(.)="联网搜索"]'));
}

// The service's address waits under the form's 高级 fold: opened as a user opens it, by
// its summary, unless it was left open.
async function openAdvanced(run: WindowRun): Promise<void> {
  const { session } = run;
  const fold = await session.find(css("main details.ui-advanced"));
  if ((await session.property(fold, "open")) !== true) await session.click(await session.find(css("main details.ui-advanced > summary")));
  await session.waitFor(async () => (await session.property(await session.findOne(css("main details.ui-advanced")), "open")) === true, 15_000, "高级 open");
}

describe.skipIf(missing !== undefined)("settings in the real window", () => {
  it("saves the search service, and a new window on the same home shows it", async () => {
    const home = (held.home = createTempHome());
    let win = (held.win = await openWindow({ home, waitFor: null }));
    const { session } = win;
    try {
      await openSearchGroup(win);
      await session.click(await session.find(css('select[name="search_provider"] option[value="searxng"]')));
      await openAdvanced(win);
      await session.sendKeys(await session.find(css('input[name="search_endpoint"]')), "http://127.0.0.1:9/searx");
      await session.click(await session.findByRole("button", "保存"));
      await session.findByText("已保存。", 30_000);
      const shot = await session.screenshot("window-settings-saved");
      console.log(`the settings screen in the real window: ${shot}`);
    } catch (error) {
      await session.screenshot("window-settings-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }
    await win.close();

    win = held.win = await openWindow({ home, waitFor: null });
    await openSearchGroup(win);
    const endpoint = await win.session.find(css('input[name="search_endpoint"]'));
    await win.session.waitFor(async () => (await win.session.property(endpoint, "value")) === "http://127.0.0.1:9/searx", 30_000, "the saved address");
    const provider = await win.session.find(css('select[name="search_provider"]'));
    expect(await win.session.property(provider, "value")).toBe("searxng");
  });

  it("lists the software by others with its licences in the About group", async () => {
    const home = (held.home = createTempHome());
    const win = (held.win = await openWindow({ home, waitFor: null }));
    const { session } = win;
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="设置"]'), 60_000));
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="关于与更新"]')));
      await session.click(await session.findByRole("button", "查看许可证"));
      const summary = await session.find(xpath('//ul[@id="notices-list"]//summary[starts-with(normalize-space(.), "react ")]'), 30_000);
      await session.click(summary);
      await session.find(xpath('//ul[@id="notices-list"]//pre[contains(., "Permission is hereby granted")]'), 30_000);
      const shot = await session.screenshot("window-settings-notices");
      console.log(`the licences in the real window: ${shot}`);
    } catch (error) {
      await session.screenshot("window-settings-notices-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }
  });
});
