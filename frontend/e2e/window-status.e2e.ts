// What the real window says about itself after two crashes: one notice, not two. The
// desktop program under a virtual display, through WebKitWebDriver.
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { createTempHome } from "./harness";
import { css, openWindow, windowPrerequisites, type WindowRun } from "./harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the real-window status test is skipped: ${missing}`);

let win: WindowRun | undefined;
const home = createTempHome();
afterEach(async () => {
  await win?.close();
  win = undefined;
});
afterAll(() => home.remove());

describe.skipIf(missing !== undefined)("the window's notices", () => {
  it("after two crashes shows one notice that the last run did not end cleanly, counted, and a header that agrees", async () => {
    for (let crash = 0; crash < 2; crash++) {
      const opened = (win = await openWindow({ home }));
      // The window is up once the page has its version from the back end.
      await opened.session.waitFor(
        async () => (await opened.session.text(await opened.session.find(css("#version")))).includes("."),
        60_000,
        "the version text",
      );
      await opened.crash();
      win = undefined;
    }
    win = await openWindow({ home });
    const { session } = win;
    const notices = () => session.findAll(css(".diagnostics .ui-banner"));
    await session.waitFor(async () => (await notices()).length > 0, 60_000, "the run report notice");
    const texts = await Promise.all((await notices()).map((element) => session.text(element)));
    const unclean = texts.filter((text) => text.includes("上次没有正常退出"));
    expect(unclean).toHaveLength(1);
    expect(unclean[0]).toContain("（共 2 次）");
    // The window's back end is its own: the header says connected and no banner says otherwise.
    expect(await session.text(await session.find(css("[data-testid=connection]")))).toContain("已连接");
    expect(await session.findAll(css("[data-testid=connection-banner]"))).toHaveLength(0);
    await session.screenshot("window-status-two-crashes");
  });
});
