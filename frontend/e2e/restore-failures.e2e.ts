// What goes wrong in a restore or a move, said in the page's words with what to do, in
// Chinese and in English, against the real back end and a real restic repository: a wrong
// repository password, a location that cannot be reached, a damaged snapshot named by its
// id, a restart with nothing restored waiting, a full disk under the export, and the one-file move's refusals (a folder that is not
// there, keys without a passphrase, a wrong or missing passphrase, a file that is not an
// export, a workspace folder that holds other things).
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, createTempHome, freePort, kReloadCuts, onPath, openApp, type AppRun } from "./harness";
import { backedUp, damageRepository, ownMountsPossible, seedBackupWorld, smallDiskProgram } from "./harness/backup-world";

const opened = closedAfterEach(kReloadCuts);
const kPassword = "仓库密码 correct horse";
const kPassphrase = "搬家密码";

type Language = "zh-CN" | "en";

// The screen's words a user goes by, in each language.
const kWords = {
  "zh-CN": {
    exportForm: "导出全部",
    exportPath: "导出文件保存到",
    withKeys: "同时导出密钥",
    passphrase: "密码",
    exportButton: "导出全部",
    importForm: "导入",
    importPath: "要导入的文件",
    importPassphrase: "导出时设置的密码（文件里有密钥时需要）",
    importWorkspace: "工作区文件夹（留空则用默认位置）",
    importButton: "导入",
    refresh: "刷新列表",
    check: "检查",
    all: "全部恢复…",
    confirm: "确认恢复",
    restartNow: "立即重启",
  },
  en: {
    exportForm: "Export everything",
    exportPath: "Save the file to",
    withKeys: "Also export the keys",
    passphrase: "Passphrase",
    exportButton: "Export everything",
    importForm: "Import",
    importPath: "The file to import",
    importPassphrase: "The passphrase set at export (needed when the file holds keys)",
    importWorkspace: "Workspace folder (empty for the default place)",
    importButton: "Import",
    refresh: "Refresh",
    check: "Check",
    all: "Restore everything…",
    confirm: "Restore",
    restartNow: "Restart now",
  },
} as const;

const main = (page: Page) => page.locator("main");
// A window on half of a laptop's screen, beside the folder the user copies paths from.
const kHalfScreen = { width: 720, height: 900 };
const kHan = /[\u4e00-\u9fff]/;

// A failure banner's text once it shows, checked to be wholly in the page's language
// (names and paths aside, which are the user's and the test's).
async function failureShown(within: ReturnType<Page["locator"]>, language: Language, expected: string, kept: string[] = []): Promise<string> {
  const banner = within.locator(".ui-banner--error").last();
  await expect.poll(() => banner.textContent().catch(() => ""), { timeout: 120_000 }).toContain(expected);
  await banner.scrollIntoViewIfNeeded();
  const text = (await banner.textContent()) ?? "";
  if (language === "en") expect(kept.reduce((rest, name) => rest.replaceAll(name, ""), text)).not.toMatch(kHan);
  return text;
}

describe.skipIf(!onPath("restic")).each<Language>(["zh-CN", "en"])("a restore's and a move's failures in %s", (language) => {
  const words = kWords[language];
  const said = (zh: string, en: string) => (language === "en" ? en : zh);
  // The restore and move screens in this language, the back end made ready by `before`.
  const openScreens = async (options: Parameters<typeof openApp>[0]): Promise<AppRun> =>
    (opened.run = await openApp({ path: "/#/settings?group=restore", locale: language, viewport: kHalfScreen, ...options }));

  it("says what went wrong in the one-file move, and what to do", async () => {
    let file = "";
    const run = await openScreens({
      before: async (backend, home) => {
        await backend.invoke("chat:create-session", "选题讨论");
        file = path.join(home.root, "带密钥.tar.zst");
        await backend.invoke("backup:export-all", { path: file, includeSecrets: true, passphrase: kPassphrase });
      },
    });
    const { page } = run;
    const exporting = main(page).getByRole("form", { name: words.exportForm });
    const importing = main(page).getByRole("form", { name: words.importForm });
    const notes = path.join(run.home.root, "notes.txt");
    fs.writeFileSync(notes, "只是一段笔记\n");
    const busyFolder = path.join(run.home.root, "用过的文件夹");
    fs.mkdirSync(busyFolder);
    fs.writeFileSync(path.join(busyFolder, "别的东西.txt"), "x");
    const missing = path.join(run.home.root, "没有这个文件夹");

    const cases: Array<{ name: string; act: () => Promise<void>; within: typeof exporting; shown: string; kept?: string[] }> = [
      {
        name: "export-folder-missing",
        act: async () => {
          await exporting.getByLabel(words.exportPath).fill(path.join(missing, "x.tar.zst"));
          await exporting.getByRole("button", { name: words.exportButton }).click();
        },
        within: exporting,
        shown: said(`文件夹“${missing}”不存在`, `The folder “${missing}” does not exist: choose a folder that does`),
        kept: [missing],
      },
      {
        name: "export-keys-without-passphrase",
        act: async () => {
          await exporting.getByLabel(words.exportPath).fill(path.join(run.home.root, "新的.tar.zst"));
          await exporting.getByText(words.withKeys).click();
          await exporting.getByRole("button", { name: words.exportButton }).click();
        },
        within: exporting,
        shown: said("导出密钥需要一个密码来加密它们：请填写密码后再导出", "Exporting the keys needs a passphrase to encrypt them: enter one, then export"),
      },
      {
        name: "import-needs-passphrase",
        act: async () => {
          await importing.getByLabel(words.importPath).fill(file);
          await importing.getByRole("button", { name: words.importButton }).click();
        },
        within: importing,
        shown: said("这个文件里有用密码加密的密钥：请输入导出时设置的密码再导入", "This file holds keys encrypted with a passphrase: enter the passphrase set at export"),
      },
      {
        name: "import-wrong-passphrase",
        act: async () => {
          await importing.getByLabel(words.importPassphrase).fill("不对的密码");
          await importing.getByRole("button", { name: words.importButton }).click();
        },
        within: importing,
        shown: said("密码不对，文件里的密钥解不开：请输入导出时设置的密码", "The passphrase is wrong, so the keys in the file cannot be opened"),
      },
      {
        name: "import-not-an-export",
        act: async () => {
          await importing.getByLabel(words.importPassphrase).fill("");
          await importing.getByLabel(words.importPath).fill(notes);
          await importing.getByRole("button", { name: words.importButton }).click();
        },
        within: importing,
        shown: said("“notes.txt”不是 Vantor 导出的文件", "“notes.txt” is not a file exported by Vantor: choose the file made by “Export everything”"),
      },
      {
        name: "import-workspace-not-empty",
        act: async () => {
          await importing.getByLabel(words.importPath).fill(file);
          await importing.getByLabel(words.importPassphrase).fill(kPassphrase);
          await importing.getByLabel(words.importWorkspace).fill(busyFolder);
          await importing.getByRole("button", { name: words.importButton }).click();
        },
        within: importing,
        shown: said(`“${busyFolder}”里已经有别的文件：请选择一个空文件夹或新文件夹作为工作区`, `“${busyFolder}” already holds other files: choose an empty or new folder`),
        kept: [busyFolder],
      },
    ];
    for (const step of cases) {
      await step.act();
      await failureShown(step.within, language, step.shown, step.kept);
      await run.screenshot(`move-failure-${step.name}-${language}`);
    }
    expect(run.problems()).toEqual([]);
  });

  it("says why the snapshots cannot be read, and names a damaged snapshot", async () => {
    let repository = "";
    const run = await openScreens({
      before: async (backend, home) => {
        await backend.invoke("chat:create-session", "选题讨论");
        repository = path.join(home.root, "repository");
        await backedUp(backend, repository, kPassword);
      },
    });
    const { page, backend } = run;
    const row = main(page).locator("li.restore__snapshot");
    await expect.poll(() => row.count()).toBe(1);
    const shortId = (await row.getAttribute("data-snapshot")) ?? "";
    const refresh = main(page).getByRole("button", { name: words.refresh });

    await backend.invoke("backup:save-settings", { password: "不是这个密码" });
    await refresh.click();
    await failureShown(main(page), language, said("备份密码不对，读不出快照", "The backup password is wrong, so the snapshots cannot be read"));
    await run.screenshot(`restore-failure-wrong-password-${language}`);

    const closed = await freePort();
    await backend.invoke("backup:save-settings", { target: { kind: "rest", location: `rest:http://127.0.0.1:${closed}/` }, password: kPassword });
    await refresh.click();
    await failureShown(main(page), language, said("连不上备份位置，读不出快照", "The backup location cannot be reached, so the snapshots cannot be read"));
    await run.screenshot(`restore-failure-unreachable-${language}`);

    await backend.invoke("backup:save-settings", { target: { kind: "folder", location: repository } });
    await refresh.click();
    await expect.poll(() => row.count()).toBe(1);
    damageRepository(repository);
    await row.getByRole("button", { name: words.check }).click();
    await expect
      .poll(() => main(page).textContent(), { timeout: 120_000 })
      .toContain(said(`快照 ${shortId} 已损坏`, `Snapshot ${shortId} is damaged. Choose another snapshot to restore.`));
    await row.getByRole("button", { name: words.all }).click();
    const dialog = page.getByRole("dialog");
    await failureShown(dialog, language, said(`快照 ${shortId} 已损坏，恢复没有开始，当前的数据没有改动`, `Snapshot ${shortId} is damaged, so the restore did not start and your data is unchanged`));
    await run.screenshot(`restore-failure-damaged-${language}`);
    expect(run.problems()).toEqual([]);
  });

  it("says there is nothing to restart into once the restored world was opened", async () => {
    const run = await openScreens({
      before: async (backend, home) => {
        await backend.invoke("chat:create-session", "选题讨论");
        await backedUp(backend, path.join(home.root, "repository"), kPassword);
      },
    });
    const { page } = run;
    const row = main(page).locator("li.restore__snapshot");
    await expect.poll(() => row.count()).toBe(1);
    await row.getByRole("button", { name: words.all }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: words.confirm, exact: true }).click({ timeout: 120_000 });
    const restartNow = dialog.getByRole("button", { name: words.restartNow });
    await restartNow.waitFor({ timeout: 120_000 });
    // The program was quit and opened again meanwhile (the restored world opened then),
    // while this page stayed open on the finished restore.
    await run.restartBackend();
    await restartNow.click();
    await failureShown(
      dialog,
      language,
      said("现在没有等待启用的恢复或导入，不需要重新启动", "No restore or import is waiting to be opened, so there is nothing to restart into"),
    );
    await run.screenshot(`restore-failure-nothing-waiting-${language}`);
    expect(run.problems()).toEqual([]);
  });

  it.skipIf(!ownMountsPossible)("says a full disk stopped the export and left no half-written file", async () => {
    const home = (opened.home = createTempHome());
    const small = path.join(home.root, "small-drive");
    const run = await openScreens({
      home,
      binary: smallDiskProgram(home.root, small),
      before: async (backend) => {
        await seedBackupWorld(backend, home, 3 << 20);
      },
    });
    const { page } = run;
    const exporting = main(page).getByRole("form", { name: words.exportForm });
    await exporting.getByLabel(words.exportPath).fill(path.join(small, "搬家.tar.zst"));
    await exporting.getByRole("button", { name: words.exportButton }).click();
    await failureShown(exporting, language, said("磁盘空间不足，导出没有完成，也没有留下写了一半的文件", "The disk is full, so the export did not finish and no half-written file was left"));
    await run.screenshot(`move-failure-disk-full-${language}`);
    expect(run.problems()).toEqual([]);
  });
});
