// The window's own pickers (vantor-desktop --automation under a virtual display, driven
// through WebKitWebDriver), with the system's dialog played by a script in zenity's place:
// a dialog closed without a choice says nothing, on the knowledge screen and in the media
// library, and the same button then imports what the dialog picks, named in the page's
// language and by the file's own name.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { openWindow, xpath, xpathLiteral } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window picker test");

describe.skipIf(missing !== undefined)("pickers in the window", () => {
  it("says nothing for a closed dialog and imports what the dialog picks", async () => {
    const home = (held.home = createTempHome());
    const workspace = path.join(home.home, "ws");
    fs.mkdirSync(workspace, { recursive: true });
    const seeding = await startBackend({ home });
    await seeding.invoke("db:save-settings", { workspace_dir: workspace });
    await seeding.stop();

    // zenity closed by the user exits 1 and prints nothing; with a choice written down it
    // prints that choice.
    const bin = path.join(home.root, "bin");
    const choice = path.join(home.root, "choice");
    fs.mkdirSync(bin, { recursive: true });
    // Each dialog asked for is written down, so a choice is only put there once the
    // dialogs meant to be closed without one have been.
    const asked = path.join(home.root, "asked");
    const timesAsked = () => (fs.existsSync(asked) ? fs.readFileSync(asked, "utf8").split("\n").filter(Boolean).length : 0);
    fs.writeFileSync(path.join(bin, "zenity"), `#!/bin/sh\necho asked >> "${asked}"\n[ -f "${choice}" ] || exit 1\ncat "${choice}"\n`, { mode: 0o755 });
    const guide = path.join(home.root, "guide.md");
    fs.writeFileSync(guide, "# Guide\n\nA guide to the spring trip.\n");

    const win = (held.win = await openWindow({ home, waitFor: null, env: { PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}` } }));
    const { session } = win;
    const toast = (text: string) => xpath(`//*[contains(@class,"ui-toast__text") and normalize-space(.)=${xpathLiteral(text)}]`);
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="知识库"]'), 60_000));
      // Every toast the page shows from here on is noted, however briefly it stays.
      await session.execute(`window.__toasts = [];
        new MutationObserver(() => {
          for (const node of document.querySelectorAll(".ui-toast__text")) {
            if (!window.__toasts.includes(node.textContent)) window.__toasts.push(node.textContent);
          }
        }).observe(document.body, { childList: true, subtree: true, characterData: true });`);

      // Closed twice without a choice: files on the knowledge screen, files into the media library.
      await session.click(await session.findByRole("button", "选择文件…"));
      await session.click(await session.find(xpath('//*[@role="tab" and normalize-space(.)="媒体库"]'), 30_000));
      await session.click(await session.findByRole("button", "导入文件…"));
      await session.waitFor(async () => timesAsked() >= 2, 30_000, "both dialogs closed without a choice");

      // Then a choice: the same knowledge button imports it and says so.
      fs.writeFileSync(choice, `${guide}\n`);
      await session.click(await session.find(xpath('//*[@role="tab" and normalize-space(.)="素材"]'), 30_000));
      await session.click(await session.findByRole("button", "选择文件…"));
      await session.find(toast("已添加，正在建立索引"), 30_000);
      // The source the picker made reads in the page's language, its file by its own name.
      await session.click(await session.find(xpath('//*[contains(@class,"knowledge-row__open")][.//*[contains(@class,"knowledge-row__title") and normalize-space(.)="导入的文件"]]'), 30_000));
      await session.find(xpath('//ul[contains(@class,"knowledge-detail__files")]/li[normalize-space(.)="guide.md"]'), 30_000);
    } catch (error) {
      await session.screenshot("window-pickers-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }
    expect(await session.execute<string[]>("return window.__toasts;")).toEqual(["已添加，正在建立索引"]);
    const shown = await session.execute<string>("return document.body.innerText;");
    expect(shown).not.toMatch(/\d{13}-|Imported Files/);
    console.log(`the pickers in the real window: ${await session.screenshot("window-pickers")}`);
  });
});
