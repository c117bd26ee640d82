// The real desktop window: vantor-desktop --automation under a virtual display, driven
// through WebKitWebDriver as a user would, against its own back end.
import { afterEach, describe, expect, it } from "vitest";
import fs from "node:fs";
import path from "node:path";
import { createTempHome } from "./harness";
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
    // A refusal comes with the back end's kind of it, which the page decides by.
    const refusal = await session.execute<string[]>(
      "return window.__VANTOR_IPC__.invoke('ipc_invoke', { channel: 'no:such-channel', payload: {} })" +
        ".then(() => ['resolved'], (error) => [error.message, error.errorKind]);",
    );
    expect(refusal[0]).toContain("no:such-channel");
    expect(refusal[1]).toBe("unknown_channel");
    // Its back end lives in the window's own process: the header says so and stays so.
    const link = await session.find(css("[data-testid=connection]"));
    expect(await session.text(link)).toContain("已连接");
    await session.screenshot("window-start");
  });

  it("opens at the size and place the user left it", async () => {
    const home = createTempHome();
    try {
      win = await openWindow({ home });
      let { session } = win;
      const moved = await session.setWindowRect({ x: 40, y: 30, width: 1210, height: 790 });
      expect([moved.width, moved.height]).toEqual([1210, 790]);
      // The placement is written once the window has settled, so it holds even when the
      // program is killed afterwards, as the harness does.
      const saved = path.join(home.env.XDG_CONFIG_HOME!, "Vantor", "window-placement.json");
      const settled = () => {
        try {
          const placement = JSON.parse(fs.readFileSync(saved, "utf8"));
          return placement.width === 1210 && placement.height === 790;
        } catch {
          return false;
        }
      };
      await session.waitFor(() => Promise.resolve(settled()), 30_000, "the saved placement");
      await win.close();
      win = undefined;

      win = await openWindow({ home });
      session = win.session;
      const again = await session.windowRect();
      expect([again.width, again.height, again.x, again.y]).toEqual([1210, 790, 40, 30]);
    } finally {
      await win?.close();
      win = undefined;
      home.remove();
    }
  });
});
