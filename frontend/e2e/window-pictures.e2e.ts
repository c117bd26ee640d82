// Pictures in the real desktop window (vantor-desktop --automation under a virtual
// display, driven through WebKitWebDriver) when the workspace is a folder of the user's
// choosing, in the home folder or outside it: the media library's preview is drawn from
// the workspace, read back from the window's own screenshot, while a file outside every
// folder the user gave (directly, or through a link in the workspace) is still refused.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { readPng, solidPng, type Rgb } from "./harness/png";
import { css, openWindow, xpath } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window picture test");

const magenta: Rgb = [224, 33, 138];

describe.skipIf(missing !== undefined)("pictures in the window", () => {
  const cases = [
    { name: "a workspace in the home folder", workspace: (_root: string, home: string) => path.join(home, "ws") },
    { name: "a workspace picked outside the home folder", workspace: (root: string) => path.join(root, "projects", "picked-ws") },
  ];
  it.each(cases)("draws a media preview with $name and refuses what lies outside", async ({ name, workspace: where }) => {
    const home = (held.home = createTempHome());
    const workspace = where(home.root, home.home);
    fs.mkdirSync(workspace, { recursive: true });
    const picture = path.join(home.root, "camera", "magenta.png");
    fs.mkdirSync(path.dirname(picture), { recursive: true });
    fs.writeFileSync(picture, solidPng(48, 48, magenta));
    // Outside every folder the user gave: the same picture, and a link to it from inside
    // the workspace.
    const outside = path.join(home.home, "private", "magenta.png");
    fs.mkdirSync(path.dirname(outside), { recursive: true });
    fs.writeFileSync(outside, solidPng(48, 48, magenta));
    fs.symlinkSync(outside, path.join(workspace, "link.png"));
    const inside = path.join(workspace, "own.png");
    fs.writeFileSync(inside, solidPng(48, 48, magenta));

    const seeding = await startBackend({ home });
    await seeding.invoke("db:save-settings", { workspace_dir: workspace });
    await seeding.invoke("knowledge:ingest-media-assets", { source: { appId: "manual-import" }, items: [{ source: picture }] });
    await seeding.stop();

    const win = (held.win = await openWindow({ home, waitFor: null }));
    const { session } = win;
    const label = name.replaceAll(" ", "-");
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="知识库"]'), 60_000));
      await session.click(await session.find(xpath('//*[@role="tab" and normalize-space(.)="媒体库"]'), 30_000));
      const preview = await session.find(css('[aria-label="媒体文件"] img.library-row__preview'), 30_000);
      expect(String(await session.attribute(preview, "src"))).toMatch(/^vantor-asset:\/\/asset\//);
      await session.waitFor(async () => (await session.property(preview, "naturalWidth")) === 48, 30_000, "the preview loaded");
    } catch (error) {
      await session.screenshot(`window-pictures-failed-${label}`).catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }

    // What the window drew at the preview's middle is the picture's colour.
    const box = await session.execute<number[]>(
      `const r = document.querySelector('[aria-label="媒体文件"] img.library-row__preview').getBoundingClientRect();
       return [r.left + r.width / 2, r.top + r.height / 2, devicePixelRatio];`,
    );
    const shot = readPng(await session.screenshot(`window-pictures-${label}`));
    const [x, y, ratio] = box as [number, number, number];
    const drawn = shot.pixel(Math.round(x * ratio), Math.round(y * ratio));
    expect(drawn.map((value, i) => Math.abs(value - magenta[i]!)).every((off) => off <= 8), `drawn ${drawn.join(",")}`).toBe(true);

    // Loaded as the page loads a picture: the workspace's own file draws, the others fail.
    await session.execute(
      `window.__probe = {};
       for (const [key, file] of Object.entries(arguments[0])) {
         const image = new Image();
         image.onload = () => { window.__probe[key] = "drawn"; };
         image.onerror = () => { window.__probe[key] = "refused"; };
         image.src = "vantor-asset://asset/" + encodeURIComponent(file);
       }`,
      [{ inside, outside, link: path.join(workspace, "link.png") }],
    );
    const probe = await session.waitFor(
      async () => {
        const seen = await session.execute<Record<string, string>>("return window.__probe;");
        return Object.keys(seen).length === 3 ? seen : undefined;
      },
      30_000,
      "the three pictures settled",
    );
    expect(probe).toEqual({ inside: "drawn", outside: "refused", link: "refused" });
  });
});
