// One image job in the real desktop window (vantor-desktop --automation under a virtual
// display, driven through WebKitWebDriver): submitted on the media screen, followed to
// its end by the window's own events, and its image drawn from disk through the
// window's asset scheme.
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { createTempHome, startBackend, type TempHome } from "./harness";
import { startMediaProvider, type MediaProvider } from "./harness/media-provider";
import { css, openWindow, windowPrerequisites, xpath, xpathLiteral, type WindowRun } from "./harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the real-window test is skipped: ${missing}`);

let win: WindowRun | undefined;
let provider: MediaProvider | undefined;
let home: TempHome | undefined;
afterEach(async () => {
  await win?.close();
  await provider?.close();
  home?.remove();
  win = undefined;
  provider = undefined;
  home = undefined;
});

describe.skipIf(missing !== undefined)("the media screen in the real window", () => {
  it("runs one image job to its end and shows the image", async () => {
    provider = await startMediaProvider();
    home = createTempHome();
    // The home is set up by the same program first: a ready source whose media routes
    // point at the loopback provider, and a workspace inside the asset scope.
    const setup = await startBackend({ home });
    await setup.invoke("llm-readiness:configure-custom-source", {
      baseURL: provider.url,
      apiKey: "sk-window-media",
      presetId: "custom",
      protocol: "openai",
      preferredModel: "stub-model",
      name: "Media stub",
    });
    await setup.invoke("db:save-settings", { workspace_dir: path.join(home.home, ".vantor"), image_model: "gpt-image-1" });
    await setup.stop();

    win = await openWindow({ home, waitFor: null });
    const { session } = win;
    const prompt = "a window fox in the snow";
    const job = `//article[contains(@class, "job")][.//*[contains(@class, "job-summary")][normalize-space(.)=${xpathLiteral(prompt)}]]`;
    try {
      await session.click(await session.find(xpath(`//nav//a[normalize-space(.)="媒体"]`), 60_000));
      await session.click(await session.findByRole("tab", "生成"));
      const box = await session.find(css(".generate textarea"), 30_000);
      await session.sendKeys(box, prompt);
      await session.click(await session.findByRole("button", "生成图片"));
      await session.waitFor(
        async () => (await session.text(await session.findOne(xpath(`${job}//*[contains(@class, "ui-badge__text")]`)))) === "已完成",
        90_000,
        "the job succeeded",
      );
      const image = await session.find(xpath(`${job}//img`), 30_000);
      await session.waitFor(async () => (await session.property(image, "naturalWidth")) === 4, 30_000, "the image loaded");
      expect(String(await session.attribute(image, "src"))).toMatch(/^vantor-asset:\/\/asset\//);
    } catch (error) {
      await session.screenshot("window-media-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }
    expect(provider.imageRequests.map((request) => request.prompt)).toEqual([prompt]);
    const shot = await session.screenshot("window-media");
    console.log(`the media screen in the real window: ${shot}`);
  });
});
