// Files dropped on the knowledge list and on the media library in the real desktop window
// (vantor-desktop --automation under a virtual display, driven through WebKitWebDriver):
// the window's engine hands the page the dropped files as a DataTransfer, and each is
// imported, listed and reported.
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { css, openWindow, xpath } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window drop test");

// Drops the files the script makes on the element the selector names, as the engine
// dispatches a drop from the file manager. `make` runs in the page and answers Files.
const dropScript = (selector: string, make: string) => `
  const target = document.querySelector(${JSON.stringify(selector)});
  Promise.resolve((${make})()).then((files) => {
    const data = new DataTransfer();
    for (const file of files) data.items.add(file);
    for (const type of ["dragenter", "dragover", "drop"]) target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
  });
  return true;`;

// A red square drawn by the page itself, so that the preview has something to show.
const redSquare = `() => new Promise((resolve) => {
  const canvas = document.createElement("canvas");
  canvas.width = 24;
  canvas.height = 24;
  const paint = canvas.getContext("2d");
  paint.fillStyle = "#d02020";
  paint.fillRect(0, 0, 24, 24);
  canvas.toBlob((blob) => resolve([new File([blob], "red.png", { type: "image/png" })]), "image/png");
})`;

describe.skipIf(missing !== undefined)("drops in the window", () => {
  it("imports a document dropped on the knowledge list and a picture dropped on the media library", async () => {
    const home = (held.home = createTempHome());
    const workspace = path.join(home.home, "Documents", "Vantor", "ws");
    fs.mkdirSync(workspace, { recursive: true });
    const seeding = await startBackend({ home });
    await seeding.invoke("db:save-settings", { workspace_dir: workspace });
    await seeding.stop();

    const win = (held.win = await openWindow({ home }));
    const { session } = win;
    const report = () => session.findOne(css(".ui-drop__report"));
    const reportSays = (text: string, what: string) =>
      session.waitFor(async () => (await session.text(await report())).includes(text) || undefined, 60_000, what);
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="知识库"]'), 60_000));
      await session.find(css(".knowledge-home"), 30_000);
      await session.execute(dropScript(".knowledge-home", `() => [new File(["# Window guide\\n\\nwindowdrop line\\n"], "window-guide.md", { type: "text/markdown" })]`));
      await reportSays("window-guide.md：已导入", "the knowledge drop's report");
      await session.waitFor(async () => (await session.findAll(css(".knowledge-row__title"))).length === 1 || undefined, 30_000, "the source listed");
      await session.screenshot("window-knowledge-drop");

      await session.click(await session.findByRole("tab", "媒体库"));
      await session.find(css("#library-media-title"), 30_000);
      await session.execute(dropScript(".ui-drop:has(#library-media-title)", redSquare));
      await reportSays("red.png：已导入", "the media drop's report");
      await session.find(xpath('//*[contains(@class, "library-row__title")][normalize-space(.)="red"]'), 30_000);
      const image = await session.find(css(".library-row img"), 30_000);
      await session.waitFor(async () => (await session.property(image, "naturalWidth")) === 24 || undefined, 30_000, "the preview drawn");
      await session.screenshot("window-media-drop");
    } catch (error) {
      await session.screenshot("window-drops-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }
  });
});
