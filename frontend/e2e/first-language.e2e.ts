// The language of a first start in the browser: the page speaks the system's language
// (the browser's, as Playwright's locale sets it) until the user picks one, and a pick is
// kept across a restart of the program whatever the system says.
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { createTempHome, kReloadCuts, openApp, type AppRun, type TempHome } from "./harness";

let run: AppRun | undefined;
let home: TempHome | undefined;
afterEach(async () => {
  try {
    if (run) expect(run.problems(kReloadCuts)).toEqual([]);
  } finally {
    await run?.close();
    run = undefined;
    home?.remove();
    home = undefined;
  }
});

const kWelcome = { en: "Welcome to Vantor", "zh-CN": "欢迎使用 Vantor" } as const;

async function firstStartHeading(page: Page): Promise<string | null> {
  await page.waitForURL(/#\/setup$/);
  return page.locator("#first-start-title").textContent();
}

// Chinese characters the page shows, the Chinese language's own name in the switch aside.
function chineseLeft(page: Page): Promise<string[] | null> {
  return page.evaluate(() => document.body.innerText.replace("中文（简体）", "").match(/[\u4e00-\u9fff]+/g));
}

describe("the first start's language", () => {
  it.each([
    { locale: "en-US", language: "en" },
    { locale: "zh-CN", language: "zh-CN" },
    { locale: "zh-TW", language: "zh-CN" },
    { locale: "de-DE", language: "en" },
  ] as const)("follows a browser in $locale", async ({ locale, language }) => {
    run = await openApp({ locale });
    const { page } = run;
    await expect.poll(() => firstStartHeading(page)).toBe(kWelcome[language]);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(language);
    if (language === "en") expect(await chineseLeft(page)).toBeNull();
    else await expect.poll(() => page.getByRole("button", { name: "下一步" }).count()).toBe(1);
    await run.screenshot(`first-language-${locale}`);
  });

  it.each([
    { locale: "en-US", pick: "zh-CN", label: "Language" },
    { locale: "zh-CN", pick: "en", label: "界面语言" },
  ] as const)("keeps a pick of $pick across a restart on a system in $locale", async ({ locale, pick, label }) => {
    home = createTempHome();
    run = await openApp({ home, locale });
    await firstStartHeading(run.page);
    await run.page.getByLabel(label).selectOption(pick);
    await expect.poll(() => run!.page.locator("#first-start-title").textContent()).toBe(kWelcome[pick]);
    // The pick is kept by the back end as well as by the page's storage, which a new
    // browser context starts without.
    await expect.poll(() => run!.backend.invoke("db:get-settings")).toMatchObject({ ui_language: pick });
    await run.close();
    run = undefined;

    run = await openApp({ home, locale });
    await expect.poll(() => firstStartHeading(run!.page)).toBe(kWelcome[pick]);
    expect(await run.page.evaluate(() => document.documentElement.lang)).toBe(pick);
    await run.screenshot(`first-language-${locale}-picked-${pick}`);
  });
});
