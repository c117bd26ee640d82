// A first start whose settings folder cannot be made (~/.config is a plain file): the
// first step says so in the page's words, naming the folder and what to do, and does
// not move on as if the folder had been saved.
import fs from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { createTempHome, kReloadCuts, openApp, type AppRun } from "./harness";

let run: AppRun | undefined;

afterEach(async () => {
  expect(run?.problems(kReloadCuts) ?? []).toEqual([]);
  await run?.close();
  run = undefined;
});

describe("a settings folder that cannot be made", () => {
  it.each([
    ["zh-CN", { next: "下一步", said: "无法保存设置：设置文件夹" }],
    ["en", { next: "Next", said: "Settings cannot be saved: the settings folder" }],
  ] as const)("in %s, is said at the first step, which does not move on", async (language, words) => {
    const home = createTempHome();
    const config = path.join(home.home, "config-is-a-file");
    fs.writeFileSync(config, "not a folder\n");
    run = await openApp({ home, env: { XDG_CONFIG_HOME: config }, locale: language === "en" ? "en-US" : "zh-CN" });
    const { page } = run;
    await page.waitForURL(/#\/setup$/);
    await page.locator("#first-start-title").waitFor();
    await page.getByRole("button", { name: words.next }).click();
    const said = page.locator("main").getByText(words.said);
    await said.waitFor();
    expect(await said.textContent()).toContain(path.join(config, "Vantor"));
    // Said on the folder's field, where a screen reader reads it with the field.
    const field = page.getByRole("textbox").first();
    expect(await field.getAttribute("aria-invalid")).toBe("true");
    // Still the first step: nothing was saved, so there is nothing to go on to.
    expect(await page.locator('input[name="baseURL"]').count()).toBe(0);
    await run.screenshot(`first-start-unwritable-${language}`);
  });
});
