// Backups as a creator sets them up, against the real back end and restic: from the home
// screen's warning to the panel, a backup to a folder and to WebDAV on loopback, a second
// backup after one edited manuscript (deduplicated), and the failures said in the page's
// words with what to do: a wrong password, a target that went away, a damaged backup.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, createTempHome, openApp, type AppRun } from "./harness";
import { damageRepository, editManuscript, ownMountsPossible, seedBackupWorld, smallDiskProgram, startDav, type DavServer } from "./harness/backup-world";

const opened = closedAfterEach();
// Half of a common 1920-pixel screen.
const kHalfScreen = { width: 960, height: 1000 };
const kPassword = "春天 correct horse 42";

interface Success {
  at: number;
  addedBytes: number;
  totalBytes: number;
  durationMs: number;
}

const main = (page: Page) => page.locator("main");
const status = async (run: AppRun) => (await run.backend.invoke("backup:status")) as { state: string; lastSuccess?: Success; lastFailure?: { error: string } };

async function newSuccess(run: AppRun, after: number): Promise<Success> {
  await expect.poll(async () => (await status(run)).lastSuccess?.at ?? 0, { timeout: 120_000 }).toBeGreaterThan(after);
  return (await status(run)).lastSuccess!;
}

// The main navigation; a narrow window folds it behind its menu button.
async function openArea(page: Page, name: string): Promise<void> {
  const link = page.getByRole("navigation", { name: /主导航|Main navigation/ }).getByRole("link", { name });
  if (!(await link.isVisible())) await page.getByRole("button", { name: /^(导航|Navigation)$/ }).click();
  await link.click();
}

async function saveFolderTarget(page: Page, folder: string, password: string): Promise<void> {
  await page.getByLabel("备份到").selectOption("folder");
  await page.getByLabel("文件夹", { exact: true }).fill(folder);
  await page.getByLabel("备份密码", { exact: true }).fill(password);
  await page.getByRole("button", { name: "保存备份位置" }).click();
}

describe("the backup panel", () => {
  it("is reached from the home screen's warning, backs up to a folder, and backs up again only what changed", async () => {
    let workspace = "";
    const home = (opened.home = createTempHome());
    const run = (opened.run = await openApp({
      home,
      viewport: kHalfScreen,
      path: "/#/home",
      before: async (backend, home) => {
        workspace = await seedBackupWorld(backend, home);
      },
    }));
    const { page } = run;
    const repository = path.join(run.home.root, "移动硬盘", "Vantor 备份");
    fs.mkdirSync(repository, { recursive: true });

    // Nothing is backed up yet: the home screen says so, one click from the panel.
    await expect.poll(() => main(page).getByTestId("home-backup").textContent()).toContain("还没有设置备份");
    await run.screenshot("backup-home-warning-zh");
    await page.getByRole("button", { name: "设置备份" }).click();
    await page.getByRole("heading", { level: 2, name: "备份" }).waitFor();
    await expect.poll(() => page.getByTestId("backup-status").textContent()).toContain("还没有设置备份位置");
    // Secrets stay out unless asked for, and the box says what asking means.
    expect(await page.getByRole("checkbox", { name: "备份 API 密钥和登录凭据" }).getAttribute("aria-checked")).toBe("false");
    await expect.poll(() => main(page).textContent()).toContain("知道备份密码的人都能取出来");

    // A relative path is refused on the field before anything is sent.
    await saveFolderTarget(page, "备份", kPassword);
    await expect.poll(() => main(page).textContent()).toContain("请填写完整路径");
    await saveFolderTarget(page, repository, kPassword);
    await expect.poll(() => main(page).textContent(), { timeout: 60_000 }).toContain("已在这里新建备份库");
    // Setting a target turns the daily schedule on.
    expect(await page.getByRole("switch", { name: "自动备份" }).getAttribute("aria-checked")).toBe("true");
    expect(await page.getByLabel("频率").inputValue()).toBe("daily");
    await expect.poll(() => page.getByTestId("backup-status").textContent()).toContain("下次自动备份");
    // The password went to the back end and never comes back into the page.
    expect(await page.getByLabel("备份密码", { exact: true }).inputValue()).toBe("");
    expect(await page.content()).not.toContain(kPassword);

    // A backup runs in the background: the user types in the chat while it runs.
    await page.getByRole("button", { name: "立即备份" }).click();
    await expect.poll(() => page.getByTestId("backup-status").textContent(), { timeout: 30_000 }).toMatch(/正在备份|上次成功备份/);
    const first = await newSuccess(run, 0);
    await expect.poll(() => page.getByTestId("backup-last-success").textContent()).toContain("上次成功备份");
    await run.screenshot("backup-panel-done-zh", { fullPage: true });

    editManuscript(workspace);
    const started = Date.now();
    await page.getByRole("button", { name: "立即备份" }).click();
    await openArea(page, "对话");
    const composer = page.getByRole("textbox").first();
    await composer.click();
    const typed = "备份进行时也能打字";
    await page.keyboard.type(typed);
    const typingMs = Date.now() - started;
    expect(await composer.evaluate((node) => (node as HTMLTextAreaElement).value ?? node.textContent)).toContain(typed);
    const second = await newSuccess(run, first.at);
    console.log(
      `backup to a folder: first ${first.addedBytes} bytes added in ${first.durationMs} ms; ` +
        `second after one edited manuscript ${second.addedBytes} bytes in ${second.durationMs} ms (typed while it ran in ${typingMs} ms)`,
    );
    expect(second.addedBytes).toBeLessThan(first.addedBytes / 10);

    // The home screen now says when the last good backup was.
    await openArea(page, "工作台");
    await expect.poll(() => main(page).getByTestId("home-backup").textContent()).toContain("上次备份：");
    await run.screenshot("backup-home-done-zh");
    expect(run.problems()).toEqual([]);
    expect(run.describeAxe(await run.axe())).toEqual([]);

    // The same, in English.
    delete opened.run;
    await run.close();
    const english = (opened.run = await openApp({ home, viewport: kHalfScreen, locale: "en-US", path: "/#/settings?group=backup" }));
    await english.page.getByRole("heading", { level: 2, name: "Backup" }).waitFor();
    await expect.poll(() => english.page.getByTestId("backup-last-success").textContent()).toContain("Last good backup");
    await english.screenshot("backup-panel-done-en", { fullPage: true });
    await openArea(english.page, "Home");
    await expect.poll(() => english.page.getByTestId("home-backup").textContent()).toContain("Last backup:");
    await english.screenshot("backup-home-done-en");
  });

  it("backs up to WebDAV on loopback through rclone, the WebDAV password kept by the back end", async () => {
    let dav: DavServer | undefined;
    try {
      const run = (opened.run = await openApp({
        viewport: kHalfScreen,
        path: "/#/settings?group=backup",
        before: async (backend, home) => {
          await seedBackupWorld(backend, home, 1 << 20);
        },
      }));
      dav = await startDav(path.join(run.home.root, "dav"));
      const { page } = run;
      await page.getByRole("heading", { level: 2, name: "备份" }).waitFor();
      await page.getByLabel("备份到").selectOption("rclone");
      await page.getByLabel("WebDAV 地址").fill(dav.url);
      await page.getByLabel("用户名").fill(dav.user);
      await page.getByLabel("WebDAV 密码（应用密码）").fill(dav.pass);
      await page.getByLabel("存放备份的文件夹").fill("vantor-backups");
      await page.getByLabel("备份密码", { exact: true }).fill(kPassword);
      await page.getByRole("button", { name: "测试连接" }).click();
      await expect.poll(() => main(page).textContent(), { timeout: 60_000 }).toContain("已在这里新建备份库");
      await page.getByRole("button", { name: "保存备份位置" }).click();
      await expect.poll(() => main(page).textContent(), { timeout: 60_000 }).toContain("备份库可用，密码正确");
      await page.getByRole("button", { name: "立即备份" }).click();
      const done = await newSuccess(run, 0);
      console.log(`backup to WebDAV: ${done.addedBytes} bytes added in ${done.durationMs} ms`);
      await expect.poll(() => page.getByTestId("backup-last-success").textContent()).toContain("上次成功备份");
      expect(fs.readdirSync(path.join(dav.folder, "vantor-backups"))).toContain("config");

      // After a reload the form shows the location, not its secrets.
      await run.reload();
      await expect.poll(() => page.getByLabel("WebDAV 地址").inputValue()).toBe(dav.url);
      expect(await page.getByLabel("WebDAV 密码（应用密码）").inputValue()).toBe("");
      await expect.poll(() => main(page).textContent()).toContain("已保存；留空则保持不变");
      expect(await page.content()).not.toContain(dav.pass);
      await run.screenshot("backup-webdav-zh", { fullPage: true });
      expect(run.problems()).toEqual([]);
    } finally {
      await dav?.close();
    }
  });

  it("says a wrong password, a target that went away and a damaged backup in its own words", async () => {
    const run = (opened.run = await openApp({
      viewport: kHalfScreen,
      path: "/#/settings?group=backup",
      before: async (backend, home) => {
        await seedBackupWorld(backend, home, 256 << 10);
      },
    }));
    const { page } = run;
    const repository = path.join(run.home.root, "drive", "backups");
    fs.mkdirSync(repository, { recursive: true });
    await page.getByRole("heading", { level: 2, name: "备份" }).waitFor();
    await saveFolderTarget(page, repository, kPassword);
    await expect.poll(() => main(page).textContent(), { timeout: 60_000 }).toContain("已在这里新建备份库");
    await page.getByRole("button", { name: "立即备份" }).click();
    const first = await newSuccess(run, 0);

    // A wrong password: the test after the save says so, and so does a backup.
    await page.getByLabel("备份密码", { exact: true }).fill("not the password");
    await page.getByRole("button", { name: "保存备份位置" }).click();
    await expect.poll(() => main(page).textContent(), { timeout: 60_000 }).toContain("备份密码不对");
    await page.getByRole("button", { name: "立即备份" }).click();
    await expect.poll(() => page.getByTestId("backup-status").textContent(), { timeout: 60_000 }).toContain("上次备份失败");
    expect(await page.getByTestId("backup-status").textContent()).toContain("备份密码不对：请在“备份位置”里填写");
    await run.screenshot("backup-wrong-password-zh", { fullPage: true });
    // The same failure when the user reads English: the page's words, not the back end's.
    await page.getByTestId("language-switch").selectOption("en");
    await expect.poll(() => page.getByTestId("backup-status").textContent()).toContain("The backup password is wrong");
    expect(await page.getByTestId("backup-status").textContent()).not.toMatch(/[\u4e00-\u9fff]/);
    await run.screenshot("backup-wrong-password-en", { fullPage: true });
    await page.getByTestId("language-switch").selectOption("zh-CN");
    await page.getByLabel("备份密码", { exact: true }).fill(kPassword);
    await page.getByRole("button", { name: "保存备份位置" }).click();
    await expect.poll(() => main(page).textContent(), { timeout: 60_000 }).toContain("备份库可用，密码正确");

    // The drive is unplugged: the page says it waits and will retry, and the backup is made
    // once the drive is back.
    const away = `${repository}.away`;
    fs.renameSync(repository, away);
    await page.getByRole("button", { name: "立即备份" }).click();
    await expect.poll(() => page.getByTestId("backup-status").textContent(), { timeout: 60_000 }).toContain("正在等待备份位置恢复连接");
    expect(await page.getByTestId("backup-status").textContent()).toContain("连上后会自动重试");
    await run.screenshot("backup-waiting-zh", { fullPage: true });
    fs.renameSync(away, repository);
    await newSuccess(run, first.at);
    await expect.poll(() => page.getByTestId("backup-status").textContent()).not.toContain("正在等待");

    // A damaged pack: the check names the backup by its day and its id.
    damageRepository(repository);
    await page.getByRole("button", { name: "检查备份库" }).click();
    await expect.poll(() => main(page).textContent(), { timeout: 120_000 }).toMatch(/检查发现 \d+ 个备份已损坏/);
    const snapshots = ((await run.backend.invoke("backup:list-snapshots")) as { snapshots: { shortId: string }[] }).snapshots;
    const shown = (await main(page).textContent()) ?? "";
    expect(snapshots.some((snapshot) => shown.includes(snapshot.shortId))).toBe(true);
    expect(shown).toContain("请立即备份一次");
    await page.getByText("请立即备份一次").scrollIntoViewIfNeeded();
    await run.screenshot("backup-damaged-zh");
    expect(run.problems()).toEqual([]);
  });

  it.skipIf(!ownMountsPossible)("says a full target disk in words with what to do, in Chinese and in English", async () => {
    const home = (opened.home = createTempHome());
    const drive = path.join(home.root, "小硬盘");
    const run = (opened.run = await openApp({
      home,
      viewport: kHalfScreen,
      path: "/#/settings?group=backup",
      // The back end sees a one-megabyte drive there, which three megabytes of manuscripts fill.
      binary: smallDiskProgram(home.root, drive),
      before: async (backend) => {
        await seedBackupWorld(backend, home, 3 << 20);
      },
    }));
    const { page } = run;
    await page.getByRole("heading", { level: 2, name: "备份" }).waitFor();
    await saveFolderTarget(page, path.join(drive, "备份"), kPassword);
    await expect.poll(() => main(page).textContent(), { timeout: 60_000 }).toContain("已在这里新建备份库");
    await page.getByRole("button", { name: "立即备份" }).click();
    const told = page.getByTestId("backup-status");
    await expect.poll(() => told.textContent(), { timeout: 120_000 }).toContain("上次备份失败");
    expect(await told.textContent()).toContain("备份位置的磁盘满了：请清理一些空间，或换一个备份位置，然后再备份。");
    await run.screenshot("backup-target-full-zh", { fullPage: true });
    await page.getByTestId("language-switch").selectOption("en");
    await expect.poll(() => told.textContent()).toContain("The backup location's disk is full: free some space or choose another location, then back up again.");
    expect(await told.textContent()).not.toMatch(/[\u4e00-\u9fff]/);
    await run.screenshot("backup-target-full-en", { fullPage: true });
    expect(run.problems()).toEqual([]);
  });
});
