// Restoring from a backup as a creator does it in 设置, against the real back end and a
// real restic repository in a local folder: the snapshot listed with what it holds and
// checked, one chat put beside the current ones, the whole world restored into a fresh
// home that the page restarts into, with every chat, memory, manuscript, media item and
// Kestrix task listed by its screen as before the backup, and the one-file move refused in
// words when the keys have no passphrase.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, kReloadCuts, onPath, openApp } from "./harness";
import { backedUp, countsOf, kSeededCounts, listedInPage, restartedInto, seedCreatorWorld } from "./harness/backup-world";

const opened = closedAfterEach(kReloadCuts);
const main = (page: Page) => page.locator("main");

// A window on half of a laptop's screen.
const kHalfScreen = { width: 720, height: 900 };

describe.skipIf(!onPath("restic"))("restore from a backup", () => {
  it("lists and checks a snapshot, puts one chat beside the current ones, and restores everything after a restart", async () => {
    let workspace = "";
    const run = (opened.run = await openApp({
      path: "/#/settings?group=restore",
      viewport: kHalfScreen,
      before: async (backend, home) => {
        workspace = await seedCreatorWorld(backend, home);
        await backedUp(backend, path.join(home.root, "repository"));
      },
    }));
    const { page } = run;
    const before = await listedInPage(page, run.url, kSeededCounts);
    expect(before).toEqual({
      chats: ["脚本修改", "选题讨论"],
      memories: ["喜欢短句", "每周三更新"],
      manuscripts: ["第一篇.md", "第二篇.md", "长稿.md"],
      media: ["封面图", "海报"],
      kestrixTasks: ["周报整理", "晨间巡检"],
    });
    await page.goto(`${run.url}/#/settings?group=restore`);

    // The snapshot with its counts; a check says it is sound.
    const row = main(page).locator("li.restore__snapshot");
    await expect.poll(() => row.count()).toBe(1);
    await expect.poll(() => row.textContent()).toContain("对话 2 · 记忆 2 · 稿件 3 · 素材 2 · Kestrix 任务 2");
    await row.getByRole("button", { name: "检查" }).click();
    await expect.poll(() => main(page).textContent(), { timeout: 120_000 }).toContain("完好，可以用来恢复");
    await run.screenshot("restore-snapshot-checked");

    // The world changes after the backup, in every kind.
    await run.backend.invoke("chat:create-session", "备份之后的对话");
    await run.backend.invoke("memory:add", { content: "备份之后的记忆", type: "fact" });
    fs.writeFileSync(path.join(workspace, "manuscripts", "备份之后.md"), "# 备份之后\n");
    await run.backend.invoke("kestrix:runner-add-scheduled", { name: "备份之后的任务", prompt: "写点什么", enabled: true, mode: "interval", intervalMinutes: 600 });

    // One chat, beside the current ones under a new name.
    await row.getByRole("button", { name: "恢复一项…" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByLabel("要恢复的种类").selectOption("chat");
    await expect.poll(() => dialog.getByLabel("要恢复的那一项").locator("option").count()).toBe(2);
    await dialog.getByLabel("要恢复的那一项").selectOption({ label: "选题讨论" });
    await dialog.getByRole("button", { name: "查看会改动什么" }).click();
    await expect.poll(() => dialog.textContent(), { timeout: 120_000 }).toContain("不会覆盖任何东西");
    expect(await dialog.textContent()).toContain("恢复于");
    await run.screenshot("restore-one-plan");
    await dialog.getByRole("button", { name: "确认恢复" }).click();
    await expect.poll(() => dialog.textContent(), { timeout: 120_000 }).toContain("放在当前内容旁边");
    await run.screenshot("restore-one-done");
    await dialog.getByRole("button", { name: "打开" }).click();
    await expect.poll(() => page.url()).toContain("#/chat");
    // The chat opened; its list (folded in a narrow window) has it beside the others.
    const folded = page.locator('.chat-sessions-toggle[aria-expanded="false"]');
    await page.locator('.session-title, .chat-sessions-toggle[aria-expanded="false"]').first().waitFor();
    if (await folded.isVisible()) await folded.click();
    const chats = page.locator(".session-title");
    await expect.poll(() => chats.count()).toBe(4);
    expect((await chats.allTextContents()).some((title) => title.startsWith("选题讨论（恢复于 "))).toBe(true);

    // Everything: the plan first, then the confirmation, then the restart into it.
    await page.goto(`${run.url}/#/settings?group=restore`);
    await row.getByRole("button", { name: "全部恢复…" }).click();
    await expect.poll(() => dialog.textContent(), { timeout: 120_000 }).toContain("当前的数据不会删除");
    expect(await dialog.textContent()).toContain("全部数据（当前的数据会保留在旁边）");
    await run.screenshot("restore-all-plan");
    await dialog.getByRole("button", { name: "确认恢复" }).click();
    await expect.poll(() => dialog.textContent(), { timeout: 120_000 }).toContain("重新启动 Vantor 后会进入恢复的数据");
    await run.screenshot("restore-all-restart");
    await restartedInto(run, "restore-all-restarting", () => dialog.getByRole("button", { name: "立即重启" }).click());
    expect(await listedInPage(page, run.url, countsOf(before))).toEqual(before);
    // A restart is no crash: the restarted program has nothing to report.
    expect(await page.locator("body").textContent()).not.toContain("上次没有正常退出");
    // The world as it was is kept beside the restored one.
    expect(fs.readdirSync(path.join(run.home.home, ".config")).some((name) => name.startsWith("Vantor.before-restore-"))).toBe(true);
    expect(run.problems()).toEqual([]);
  });

  it("puts one manuscript beside the current one, never over it, and opens it", async () => {
    let manuscripts = "";
    const run = (opened.run = await openApp({
      path: "/#/settings?group=restore",
      before: async (backend, home) => {
        manuscripts = path.join(home.home, "Vantor", "manuscripts");
        fs.mkdirSync(manuscripts, { recursive: true });
        fs.writeFileSync(path.join(manuscripts, "第一章.md"), "# 第一章\n备份时的正文\n");
        await backedUp(backend, path.join(home.root, "repository"));
      },
    }));
    const { page } = run;
    fs.writeFileSync(path.join(manuscripts, "第一章.md"), "# 第一章\n后来改过的正文\n");
    const row = main(page).locator("li.restore__snapshot");
    await expect.poll(() => row.count()).toBe(1);
    await row.getByRole("button", { name: "恢复一项…" }).click();
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.getByLabel("要恢复的那一项").locator("option").count()).toBe(1);
    await dialog.getByRole("button", { name: "查看会改动什么" }).click();
    await expect.poll(() => dialog.textContent(), { timeout: 120_000 }).toContain("放在同名内容旁边");
    await dialog.getByRole("button", { name: "确认恢复" }).click();
    await expect.poll(() => dialog.textContent(), { timeout: 120_000 }).toContain("放在当前内容旁边");
    await run.screenshot("restore-manuscript-done");
    const names = fs.readdirSync(manuscripts).sort();
    expect(names).toHaveLength(2);
    const placed = names.find((name) => name.includes("恢复于"))!;
    expect(fs.readFileSync(path.join(manuscripts, placed), "utf8")).toBe("# 第一章\n备份时的正文\n");
    expect(fs.readFileSync(path.join(manuscripts, "第一章.md"), "utf8")).toBe("# 第一章\n后来改过的正文\n");
    await dialog.getByRole("button", { name: "打开" }).click();
    await expect.poll(() => decodeURIComponent(page.url().replace(/\+/g, " "))).toContain(`#/manuscripts?open=${placed}`);
    await expect.poll(() => main(page).textContent()).toContain("备份时的正文");
    await run.screenshot("restore-manuscript-opened");
  });

  it("names a damaged snapshot in words when it is checked and when a restore is asked of it", async () => {
    let repository = "";
    const run = (opened.run = await openApp({
      path: "/#/settings?group=restore",
      before: async (backend, home) => {
        await backend.invoke("chat:create-session", "选题讨论");
        repository = path.join(home.root, "repository");
        await backedUp(backend, repository);
        // Every pack file loses a stretch of its bytes.
        for (const entry of fs.readdirSync(path.join(repository, "data"), { recursive: true, withFileTypes: true })) {
          if (!entry.isFile()) continue;
          const file = path.join(entry.parentPath, entry.name);
          fs.chmodSync(file, 0o600);
          const bytes = fs.readFileSync(file);
          bytes.fill(0, Math.floor(bytes.length / 3), Math.floor(bytes.length / 3) + 64);
          fs.writeFileSync(file, bytes);
        }
      },
    }));
    const { page } = run;
    const row = main(page).locator("li.restore__snapshot");
    await expect.poll(() => row.count()).toBe(1);
    const shortId = (await row.getAttribute("data-snapshot")) ?? "";
    await row.getByRole("button", { name: "检查" }).click();
    await expect.poll(() => main(page).textContent(), { timeout: 120_000 }).toContain(`快照 ${shortId} 已损坏`);
    await run.screenshot("restore-check-damaged");
    await row.getByRole("button", { name: "全部恢复…" }).click();
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.textContent(), { timeout: 120_000 }).toContain("已损坏，恢复没有开始，当前的数据没有改动");
    expect(await dialog.getByRole("button", { name: "确认恢复" }).count()).toBe(0);
    await run.screenshot("restore-damaged-refused");
  });

  it("says in words that keys travel only with a passphrase, and exports the one file with its size", async () => {
    const run = (opened.run = await openApp({ path: "/#/settings?group=restore" }));
    const { page } = run;
    const file = path.join(run.home.root, "搬家.tar.zst");
    const exporting = main(page).getByRole("form", { name: "导出全部" });
    await exporting.getByLabel("导出文件保存到").fill(file);
    await exporting.getByText("同时导出密钥").click();
    await exporting.getByRole("button", { name: "导出全部" }).click();
    await expect.poll(() => exporting.textContent()).toContain("导出密钥需要一个密码");
    await run.screenshot("move-export-needs-passphrase");
    await exporting.getByLabel("密码", { exact: true }).fill("搬家密码");
    await exporting.getByRole("button", { name: "导出全部" }).click();
    await expect.poll(() => exporting.textContent(), { timeout: 120_000 }).toContain("文件大小");
    expect(fs.existsSync(file)).toBe(true);
    await run.screenshot("move-exported");

    const importing = main(page).getByRole("form", { name: "导入" });
    await importing.getByLabel("要导入的文件").fill(file);
    await importing.getByLabel("导出时设置的密码（文件里有密钥时需要）").fill("不对的密码");
    await importing.getByRole("button", { name: "导入" }).click();
    await expect.poll(() => importing.textContent(), { timeout: 60_000 }).toContain("密码不对");
    await run.screenshot("move-import-wrong-passphrase");
  });
});
