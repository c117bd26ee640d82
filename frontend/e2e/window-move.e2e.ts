// The one-file move in the real desktop window (vantor-desktop --automation through
// WebKitWebDriver) at half a screen's width: everything exported from the window of the old
// computer's home, then imported from the first start of a fresh install into a new
// workspace folder, restarted into, and every chat, memory, manuscript, media item and
// Kestrix task listed there as on the old one, item by item. Paths are typed: the move's
// fields take a full path.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { countsOf, kAreaNames, kSeededCounts, listedInWindow, restartedWindow, seedCreatorWorld } from "./harness/backup-world";
import { css, openWindow, xpath, xpathLiteral, type WebDriverSession } from "./harness/webdriver";

const { missing, held } = windowSuite("the window move test");
const kHalfScreen = "960x1000";

const containing = (text: string, within = "//main") => xpath(`${within}//*[contains(normalize-space(.), ${xpathLiteral(text)})]`);

async function fill(session: WebDriverSession, label: string, text: string): Promise<void> {
  const field = await session.find(xpath(`//label[normalize-space(.)=${xpathLiteral(label)}]/following::input[1]`));
  await session.clear(field);
  await session.sendKeys(field, text);
}

async function openRestoreGroup(session: WebDriverSession): Promise<void> {
  const link = xpath(`//nav//a[normalize-space(.)=${xpathLiteral("设置")}]`);
  const shown = await session.findAll(link);
  if (shown.length === 0 || !(((await session.property(shown[0]!, "offsetWidth")) as number) > 0)) {
    await session.click(await session.find(css('header button[aria-label="导航"], header button[aria-label="Navigation"]'), 60_000));
  }
  await session.click(await session.find(link, 60_000));
  await session.click(await session.find(xpath(`//nav//a[normalize-space(.)=${xpathLiteral("恢复与搬家")}]`), 60_000));
  await session.find(xpath(`//h2[normalize-space(.)=${xpathLiteral("搬到新电脑")}]`), 60_000);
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
      await openRestoreGroup(first.session);
      await fill(first.session, "导出文件保存到", file);
      await first.session.click(await first.session.find(xpath(`//form[@aria-label="导出全部"]//button[@type="submit"]`)));
      await first.session.find(containing("文件大小"), 120_000);
      await first.session.execute("document.querySelector('.ui-banner--success')?.scrollIntoView({ block: 'center' })");
      console.log(`the export in the window: ${await first.session.screenshot("window-move-exported")}`);
      expect(fs.statSync(file).size).toBeGreaterThan(0);
      delete held.win;
      await first.close();
      oldClosed = true;

      // The new computer: a fresh install, whose first start offers the import.
      const fresh = (held.home = createTempHome());
      const second = (held.win = await openWindow({ home: fresh, waitFor: "#first-start-title", screen: kHalfScreen }));
      const { session } = second;
      await session.click(await session.find(xpath(`//*[normalize-space(.)=${xpathLiteral("从另一台电脑搬来？导入导出的文件")}]`), 60_000));
      await fill(session, "要导入的文件", file);
      await fill(session, "工作区文件夹（留空则用默认位置）", path.join(fresh.root, "新电脑的作品"));
      await session.click(await session.find(xpath(`//form[@aria-label="导入"]//button[@type="submit"]`)));
      await session.find(containing("导入已准备好：对话 2", "//body"), 120_000);
      await session.execute("document.querySelector('.ui-banner--success')?.scrollIntoView({ block: 'center' })");
      console.log(`the import ready in the window: ${await session.screenshot("window-move-imported")}`);
      const third = (held.win = await restartedWindow(second, "window-move-restarting", kHalfScreen));

      const after = await listedInWindow(third.session, kAreaNames, countsOf(before));
      expect(after).toEqual(before);
      console.log(`the moved world in the window: ${await third.session.screenshot("window-move-after")}`);
    } finally {
      if (oldClosed) old.remove();
    }
  });
});
