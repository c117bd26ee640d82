// The real window on screens of several sizes: it opens no larger than the screen, can be
// made as small as 900 × 600 and as large as 1920 × 1080 with every screen laid out
// without sideways scrolling, cut controls or broken words (screenshots of each), and it
// comes back at the size and place it had on each arrangement of screens.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { kLayoutFaultsScript } from "./harness/layout";
import { css, openWindow, type WebDriverSession } from "./harness/webdriver";

const { missing, held } = windowSuite("the window fit test");

const kDraft = "周末计划";

// Each screen by its address, and what shows once it is there.
const screens: [string, string, string][] = [
  ["home", "#/home", "main h1"],
  ["chat", "#/chat", "main textarea"],
  ["knowledge", "#/knowledge", "main h1"],
  ["manuscript", `#/manuscripts?open=${encodeURIComponent(`${kDraft}.md`)}`, ".md-editor .cm-content"],
  ["media", "#/media", "main h1"],
  ["kestrix", "#/kestrix", "main h1"],
  ["agents", "#/agents?group=mcp", "main h1"],
  ["settings", "#/settings?group=models", "main h1"],
];

async function walkScreens(session: WebDriverSession, size: string): Promise<string[]> {
  const failures: string[] = [];
  for (const [name, hash, ready] of screens) {
    await session.execute("location.hash = arguments[0];", [hash]);
    await session.find(css(ready), 60_000);
    // Two frames, so the new screen is laid out.
    await session.execute("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
    await session.screenshot(`window-fit-${size}-${name}`);
    for (const fault of await session.execute<string[]>(kLayoutFaultsScript)) failures.push(`${size} ${name}: ${fault}`);
  }
  return failures;
}

describe.skipIf(missing !== undefined)("a window that fits its screen", () => {
  it("is made 900×600 and 1920×1080, and lays every screen out at both", async () => {
    const home = (held.home = createTempHome());
    const seeding = await startBackend({ home });
    try {
      await seeding.invoke("manuscripts:create-file", { parentPath: "", name: kDraft, content: "# 周末计划\n\n去公园拍照。\n" });
    } finally {
      await seeding.stop();
    }
    const win = (held.win = await openWindow({ home, screen: "1920x1080" }));
    const { session } = win;
    const small = await session.setWindowRect({ x: 0, y: 0, width: 900, height: 600 });
    expect([small.width, small.height]).toEqual([900, 600]);
    await session.waitFor(async () => (await session.execute<number>("return window.innerWidth")) <= 900, 30_000, "the page at 900 px");
    const failures = await walkScreens(session, "900x600");
    const large = await session.setWindowRect({ x: 0, y: 0, width: 1920, height: 1080 });
    expect([large.width, large.height]).toEqual([1920, 1080]);
    await session.waitFor(async () => (await session.execute<number>("return window.innerWidth")) > 1800, 30_000, "the page at 1920 px");
    failures.push(...(await walkScreens(session, "1920x1080")));
    expect(failures).toEqual([]);
  });

  it("opens within a small screen, and comes back as it was left on each arrangement of screens", async () => {
    const home = (held.home = createTempHome());
    const open = async (screen: string) => (held.win = await openWindow({ home, screen }));

    // First start on a small laptop's screen: the window is no larger than the screen.
    let win = await open("1024x700");
    const first = await win.session.windowRect();
    expect(first.width).toBeLessThanOrEqual(1024);
    expect(first.height).toBeLessThanOrEqual(700);
    expect(first.width).toBeGreaterThanOrEqual(900);
    // The placement is written once the window has settled: the next start reads it.
    const saved = path.join(home.env.XDG_CONFIG_HOME!, "Vantor", "window-placement.json");
    const settle = (session: WebDriverSession, width: number) =>
      session.waitFor(
        () => {
          try {
            return Promise.resolve(JSON.parse(fs.readFileSync(saved, "utf8")).width === width);
          } catch {
            return Promise.resolve(false);
          }
        },
        30_000,
        `the placement ${width} px wide saved`,
      );
    await win.session.setWindowRect({ x: 20, y: 10, width: 960, height: 640 });
    await settle(win.session, 960);
    await win.close();

    // On a large screen it is made larger; back on the small one it has its small size.
    win = await open("1920x1080");
    await win.session.setWindowRect({ x: 100, y: 50, width: 1500, height: 900 });
    await settle(win.session, 1500);
    await win.close();

    win = await open("1024x700");
    const again = await win.session.windowRect();
    expect([again.width, again.height, again.x, again.y]).toEqual([960, 640, 20, 10]);
    await win.close();

    win = await open("1920x1080");
    const large = await win.session.windowRect();
    expect([large.width, large.height, large.x, large.y]).toEqual([1500, 900, 100, 50]);
  });
});
