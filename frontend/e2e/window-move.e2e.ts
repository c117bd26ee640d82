// The one-file move in the real desktop window (vantor-desktop --automation through
// WebKitWebDriver) at half a screen's width: everything exported from the window of the old
// computer's home, then imported from the first start of a fresh install (its system in
// English) into a new workspace folder, restarted into, and every chat, memory, manuscript, media item and
// Kestrix task listed there as on the old one, item by item. Paths are typed: the move's
// fields take a full path.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { countsOf, kAreaNames, kEnglishAreaNames, kSeededCounts, listedInWindow, openSettingsGroup, restartedWindow, seedCreatorWorld } from "./harness/backup-world";
import { openWindow, xpath, xpathLiteral, type WebDriverSession } from "./harness/webdriver";

const { missing, held } = windowSuite("the window move test");
const kHalfScreen = "960x1000";

const containing = (text: string, within = "//main") => xpath(`${within}//*[contains(normalize-space(.), ${xpathLiteral(text)})]`);

async function fill(session: WebDriverSession, label: string, text: string): Promise<void> {
  const field = await session.find(xpath(`//label[normalize-space(.)=${xpathLiteral(label)}]/following::input[1]`));
  await session.clear(field);
  await session.sendKeys(field, text);
}

describe.skipIf(missing !== undefined)("the move to a new computer in the real window", () => {
  it("exports everything from one home and imports it into a fresh install, every item as before", async () => {
    // The old home goes with the test's window; once that is closed, it is this test's to remove.
    const old = (held.home = createTempHome());
    let oldClosed = false;
    try {
      const setup = await startBackend({ home: old });
      await seedCreatorWorld(setup, old);
      await setup.stop();
      const file = path.join(old.root, "搬家.tar.zst");

      // The old computer: its world as its screens list it, then everything into one file.
      const first = (held.win = await openWindow({ home: old, waitFor: null, screen: kHalfScreen }));
      const before = await listedInWindow(first.session, kAreaNames, kSeededCounts);
      expect(before.chats).toEqual(["脚本修改", "选题讨论"]);
      await openSettingsGroup(first.session, "恢复与搬家");
      await first.session.find(xpath(`//h2[normalize-space(.)=${xpathLiteral("搬到新电脑")}]`), 60_000);
      await fill(first.session, "导出文件保存到", file);
      await first.session.click(await first.session.find(xpath(`//form[@aria-label="导出全部"]//button[@type="submit"]`)));
      await first.session.find(containing("文件大小"), 120_000);
      await first.session.execute("document.querySelector('.ui-banner--success')?.scrollIntoView({ block: 'center' })");
      console.log(`the export in the window: ${await first.session.screenshot("window-move-exported")}`);
      expect(fs.statSync(file).size).toBeGreaterThan(0);
      delete held.win;
      await first.close();
      oldClosed = true;

      // The new computer: a fresh install on a system that speaks English, whose first
      // start offers the import.
      const fresh = (held.home = createTempHome());
      const english = { LANG: "en_US.UTF-8" };
      const second = (held.win = await openWindow({ home: fresh, waitFor: "#first-start-title", screen: kHalfScreen, env: english }));
      const { session } = second;
      await session.click(await session.find(xpath(`//*[normalize-space(.)=${xpathLiteral("Moving from another computer? Import the exported file")}]`), 60_000));
      await fill(session, "The file to import", file);
      await fill(session, "Workspace folder (empty for the default place)", path.join(fresh.root, "新电脑的作品"));
      await session.click(await session.find(xpath(`//form[@aria-label="Import"]//button[@type="submit"]`)));
      await session.find(containing("The import is ready: 2 chats, 3 manuscripts", "//body"), 120_000);
      await session.execute("document.querySelector('.ui-banner--success')?.scrollIntoView({ block: 'center' })");
      console.log(`the import ready in the window: ${await session.screenshot("window-move-imported-en")}`);
      const third = (held.win = await restartedWindow(second, "window-move-restarting-en", { button: "Restart now" }));

      const after = await listedInWindow(third.session, kEnglishAreaNames, countsOf(before));
      expect(after).toEqual(before);
      console.log(`the moved world in the window: ${await third.session.screenshot("window-move-after-en")}`);
    } finally {
      if (oldClosed) old.remove();
    }
  });
});
