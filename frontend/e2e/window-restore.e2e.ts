// Restoring in the real desktop window (vantor-desktop --automation through
// WebKitWebDriver): after a backup to a local folder, one chat put beside the current
// ones, then the whole world planned, confirmed and restarted into, with every chat,
// memory, manuscript, media item and Kestrix task listed by its screen as before the
// backup, item by item.
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, onPath, startBackend, windowSuite } from "./harness";
import { backedUp, countsOf, kAreaNames, kSeededCounts, listedInWindow, openSettingsGroup, restartedWindow, seedCreatorWorld } from "./harness/backup-world";
import { openWindow, xpath, xpathLiteral, css } from "./harness/webdriver";

const { missing, held } = windowSuite("the window restore test", () => (onPath("restic") ? undefined : "restic is not installed"));

// Half of a common 1920-pixel screen.
const kHalfScreen = "960x1000";

const containing = (text: string, within = "//main") => xpath(`${within}//*[contains(normalize-space(.), ${xpathLiteral(text)})]`);

describe.skipIf(missing !== undefined)("restore in the real window", () => {
  it("puts one chat beside the current ones, then restores everything and restarts into it", async () => {
    const home = (held.home = createTempHome());
    const setup = await startBackend({ home });
    await seedCreatorWorld(setup, home);
    await backedUp(setup, path.join(home.root, "repository"));
    // The world changes after the backup.
    await setup.invoke("chat:create-session", "备份之后的对话");
    await setup.invoke("memory:add", { content: "备份之后的记忆", type: "fact" });
    await setup.stop();

    const win = (held.win = await openWindow({ home, waitFor: null, screen: kHalfScreen }));
    const { session } = win;
    const before = await listedInWindow(session, kAreaNames, { ...kSeededCounts, chats: 3, memories: 3 });
    const atBackup = {
      ...before,
      chats: before.chats.filter((title) => title !== "备份之后的对话"),
      memories: before.memories.filter((content) => content !== "备份之后的记忆"),
    };
    await openSettingsGroup(session, "恢复与搬家");
    await session.find(containing("对话 2 · 记忆 2 · 稿件 3 · 素材 2 · Kestrix 任务 2"), 60_000);
    console.log(`the snapshot list in the window: ${await session.screenshot("window-restore-list")}`);

    await session.click(await session.findByRole("button", "恢复一项…"));
    const kind = `//dialog//label[normalize-space(.)=${xpathLiteral("要恢复的种类")}]/following::select[1]`;
    await session.click(await session.find(xpath(`${kind}/option[@value="chat"]`)));
    await session.find(xpath(`//dialog//label[normalize-space(.)=${xpathLiteral("要恢复的那一项")}]`), 60_000);
    await session.click(await session.findByRole("button", "查看会改动什么"));
    await session.find(containing("不会覆盖任何东西", "//dialog"), 120_000);
    await session.click(await session.findByRole("button", "确认恢复"));
    await session.find(containing("放在当前内容旁边", "//dialog"), 120_000);
    console.log(`one chat restored in the window: ${await session.screenshot("window-restore-one")}`);
    await session.click(await session.find(css("dialog .ui-dialog__actions button:last-child")));

    await session.click(await session.findByRole("button", "全部恢复…"));
    await session.find(containing("当前的数据不会删除", "//dialog"), 120_000);
    await session.click(await session.findByRole("button", "确认恢复"));
    await session.find(containing("重新启动 Vantor 后会进入恢复的数据", "//dialog"), 120_000);
    console.log(`a whole restore waiting for the next start: ${await session.screenshot("window-restore-all")}`);
    const restarted = (held.win = await restartedWindow(win, "window-restore-restarting"));
    expect(await listedInWindow(restarted.session, kAreaNames, countsOf(atBackup))).toEqual(atBackup);
    console.log(`the restored world in the window: ${await restarted.session.screenshot("window-restore-after")}`);
  });
});
