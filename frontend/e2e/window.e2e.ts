// The real desktop window: vantor-desktop --automation under a virtual display, driven
// through WebKitWebDriver as a user would, against its own back end.
import { afterEach, describe, expect, it } from "vitest";
import { css, openWindow, windowPrerequisites, type WindowRun } from "./harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the real-window test is skipped: ${missing}`);

let win: WindowRun | undefined;
afterEach(async () => {
  await win?.close();
  win = undefined;
});

describe.skipIf(missing !== undefined)("the desktop window", () => {
  it("shows the version the back end answers, in the embedded page", async () => {
    win = await openWindow();
    const { session } = win;
    expect(await session.url()).toMatch(/^vantor:\/\/app\/index\.html(#.*)?$/);
    const version = await session.find(css("#version"));
    await session.waitFor(async () => (await session.text(version)).includes("2.2.0"), 60_000, "the version text");
    expect(await session.title()).toBe("Vantor");
    // The page's bridge is the window's own, frozen and without the raw handler.
    expect(await session.execute("return [typeof window.__VANTOR_IPC__, Object.isFrozen(window.__VANTOR_IPC__)]")).toEqual(["object", true]);
    // Its back end lives in the window's own process: the header says so and stays so.
    const link = await session.find(css("[data-testid=connection]"));
    expect(await session.text(link)).toContain("已连接");
    await session.screenshot("window-start");
  });
});
