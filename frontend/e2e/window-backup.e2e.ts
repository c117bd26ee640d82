// Backups set up in the real desktop window (vantor-desktop --automation through
// WebKitWebDriver) at half a screen's width: a backup to a folder, a wrong password said
// in the page's words, then a backup to WebDAV on loopback through rclone; and the
// panel in English when the system speaks English.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { seedBackupWorld, startDav, type DavServer } from "./harness/backup-world";
import { css, openWindow, xpath, xpathLiteral, type WebDriverSession } from "./harness/webdriver";

const { missing, held } = windowSuite("the window backup test");
const kHalfScreen = "960x1000";
const kPassword = "夏天 battery staple 9";

// The navigation is folded behind its menu button in a narrow window.
async function openBackupGroup(session: WebDriverSession, settings: string, group: string): Promise<void> {
  const link = xpath(`//nav//a[normalize-space(.)=${xpathLiteral(settings)}]`);
  const shown = await session.findAll(link);
  if (shown.length === 0 || !((await session.property(shown[0]!, "offsetWidth")) as number > 0)) {
    await session.click(await session.find(css('header button[aria-label="导航"], header button[aria-label="Navigation"]'), 60_000));
  }
  await session.click(await session.find(link, 60_000));
  await session.click(await session.find(xpath(`//nav//a[normalize-space(.)=${xpathLiteral(group)}]`)));
  await session.find(xpath(`//h2[normalize-space(.)=${xpathLiteral(group)}]`));
}

const containing = (text: string, within = "//main") => xpath(`${within}//*[contains(normalize-space(.), ${xpathLiteral(text)})]`);
const statusContaining = (text: string) => xpath(`//*[@data-testid="backup-status"][contains(normalize-space(.), ${xpathLiteral(text)})]`);

async function type(session: WebDriverSession, name: string, text: string): Promise<void> {
  const field = await session.find(css(`input[name="${name}"]`));
  await session.clear(field);
  await session.sendKeys(field, text);
}

async function choose(session: WebDriverSession, select: string, value: string): Promise<void> {
  await session.click(await session.find(css(`select[name="${select}"] option[value="${value}"]`)));
}

function snapshotsIn(repository: string): number {
  const folder = path.join(repository, "snapshots");
  return fs.existsSync(folder) ? fs.readdirSync(folder).length : 0;
}

describe.skipIf(missing !== undefined)("backups in the real window", () => {
  it("backs up to a folder, says a wrong password, and backs up to WebDAV", async () => {
    const home = (held.home = createTempHome());
    const setup = await startBackend({ home });
    await seedBackupWorld(setup, home, 512 << 10);
    await setup.stop();
    const folder = path.join(home.root, "drive", "backups");
    fs.mkdirSync(folder, { recursive: true });
    let dav: DavServer | undefined;
    const win = (held.win = await openWindow({ home, waitFor: null, screen: kHalfScreen }));
    const { session } = win;
    try {
      await openBackupGroup(session, "设置", "备份");
      await choose(session, "backup-kind", "folder");
      await type(session, "backup-folder", folder);
      await type(session, "backup-password", kPassword);
      await session.click(await session.findByRole("button", "保存备份位置"));
      await session.find(containing("已在这里新建备份库"), 90_000);
      await session.click(await session.findByRole("button", "立即备份"));
      await session.find(statusContaining("上次成功备份"), 120_000);
      expect(snapshotsIn(folder)).toBe(1);
      console.log(`the backup panel after a backup to a folder: ${await session.screenshot("window-backup-folder-zh")}`);

      await type(session, "backup-password", "not the password");
      await session.click(await session.findByRole("button", "保存备份位置"));
      const refused = await session.find(xpath('//main//*[contains(@class, "ui-banner")][contains(normalize-space(.), "备份密码不对")]'), 90_000);
      await session.execute("arguments[0].scrollIntoView({block: 'center'})", [{ "element-6066-11e4-a52e-4f735466cecf": refused }]);
      console.log(`a wrong password in the window: ${await session.screenshot("window-backup-wrong-password-zh")}`);

      dav = await startDav(path.join(home.root, "dav"));
      await choose(session, "backup-kind", "rclone");
      await type(session, "backup-davUrl", dav.url);
      await type(session, "backup-davUser", dav.user);
      await type(session, "backup-davPass", dav.pass);
      await type(session, "backup-davFolder", "vantor-backups");
      await type(session, "backup-password", kPassword);
      await session.click(await session.findByRole("button", "保存备份位置"));
      await session.find(containing("已在这里新建备份库"), 90_000);
      await session.click(await session.findByRole("button", "立即备份"));
      const repository = path.join(dav.folder, "vantor-backups");
      await session.waitFor(async () => snapshotsIn(repository) === 1, 120_000, "a snapshot on the WebDAV server");
      await session.find(statusContaining("上次成功备份"), 60_000);
      console.log(`the backup panel after a backup to WebDAV: ${await session.screenshot("window-backup-webdav-zh")}`);
      const page = await session.execute<string>("return document.documentElement.outerHTML");
      expect(page).not.toContain(dav.pass);
      expect(page).not.toContain(kPassword);
    } catch (error) {
      await session.screenshot("window-backup-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    } finally {
      await dav?.close();
    }
    await win.close();

    // The system speaks English: so does the panel, and the home screen's backup line.
    const english = (held.win = await openWindow({ home, waitFor: null, screen: kHalfScreen, env: { LANG: "en_US.UTF-8" } }));
    try {
      await openBackupGroup(english.session, "Settings", "Backup");
      await english.session.find(statusContaining("Last good backup"), 60_000);
      console.log(`the backup panel in English: ${await english.session.screenshot("window-backup-en")}`);
    } catch (error) {
      await english.session.screenshot("window-backup-en-failed").catch(() => "");
      throw new Error(`${String(error)}\n${english.log()}`);
    }
  });
});
