// The language of a first start in the real window: vantor-desktop under a system in
// English or in Chinese (LANG, as a desktop session sets it) speaks that language until
// the user picks one, and a pick is kept across a restart whatever the system says. The
// virtual machine may have no such locale generated; the window follows the language the
// environment names all the same.
import { describe, expect, it } from "vitest";
import { createTempHome, windowSuite } from "./harness";
import { css, openWindow, type WebDriverSession } from "./harness/webdriver";

const { missing, held } = windowSuite("the window's first-start language test");

const kWelcome = { en: "Welcome to Vantor", "zh-CN": "欢迎使用 Vantor" } as const;

async function welcome(session: WebDriverSession): Promise<string> {
  const heading = await session.find(css("#first-start-title"), 60_000);
  return session.text(heading);
}

async function waitForWelcome(session: WebDriverSession, language: keyof typeof kWelcome): Promise<void> {
  await session.waitFor(async () => (await welcome(session)) === kWelcome[language], 30_000, `the welcome in ${language}`);
}

describe.skipIf(missing !== undefined)("the first start's language in the real window", () => {
  it.each([
    { lang: "en_US.UTF-8", language: "en" },
    { lang: "zh_CN.UTF-8", language: "zh-CN" },
  ] as const)("follows LANG=$lang", async ({ lang, language }) => {
    const win = (held.win = await openWindow({ env: { LANG: lang }, waitFor: null }));
    const { session } = win;
    try {
      await waitForWelcome(session, language);
      expect(await session.execute("return document.documentElement.lang")).toBe(language);
      const chinese = await session.execute<string[] | null>(
        "return document.body.innerText.replace('中文（简体）', '').match(/[\\u4e00-\\u9fff]+/g)",
      );
      if (language === "en") expect(chinese).toBeNull();
      else expect(chinese).not.toBeNull();
      await session.screenshot(`window-first-language-${language}`);
    } catch (error) {
      await session.screenshot(`window-first-language-${language}-failed`).catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }
  });

  it("keeps the language picked across a restart on an English system", async () => {
    const home = (held.home = createTempHome());
    const env = { LANG: "en_US.UTF-8" };
    let win = (held.win = await openWindow({ home, env, waitFor: null }));
    await waitForWelcome(win.session, "en");
    await win.session.click(await win.session.find(css('select[data-testid="language-switch"] option[value="zh-CN"]')));
    await waitForWelcome(win.session, "zh-CN");
    await win.close();
    delete held.win;

    win = held.win = await openWindow({ home, env, waitFor: null });
    try {
      await waitForWelcome(win.session, "zh-CN");
      expect(await win.session.execute("return document.documentElement.lang")).toBe("zh-CN");
      await win.session.screenshot("window-first-language-picked-zh-CN");
    } catch (error) {
      throw new Error(`${String(error)}\n${win.log()}`);
    }
  });
});
