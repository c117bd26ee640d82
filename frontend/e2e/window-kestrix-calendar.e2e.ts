// Kestrix as a posting calendar in the real desktop window (vantor-desktop --automation
// under a virtual display, driven through WebKitWebDriver): a stopped runner says so
// above the calendar and starts with one click; this week's run is a chip that opens the
// run and its draft; next week's posts stand on their days; a post dragged to another
// day, and one moved with Alt and an arrow key, are moved for real and stay moved after
// the program restarts. Screenshots of the screen in both themes and both languages.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { configureStubSource, createTempHome, startBackend, startModelStub, windowSuite } from "./harness";
import { addTask, dateKey, mondayPlus, runNow, waitForRun } from "./harness/kestrix-seed";
import { css, openWindow, xpath, xpathLiteral, type WebDriverSession } from "./harness/webdriver";

const { missing, held } = windowSuite("the window posting-calendar test");

const kPost = "周末早餐只要五分钟：燕麦杯前一晚泡好，早上加水果。";
const kAlt = "\uE00A";
const kRight = "\uE014";

const chipOn = (date: Date, name: string) => `[data-date="${dateKey(date)}"] [data-chip="post"][aria-label*="${name}"]`;

async function openArea(session: WebDriverSession, name: string): Promise<void> {
  await session.click(await session.find(xpath(`//nav//a[normalize-space(.)=${xpathLiteral(name)}]`), 60_000));
  await session.find(xpath(`//h1[normalize-space(.)=${xpathLiteral(name)}]`), 30_000);
}

const count = (session: WebDriverSession, selector: string) =>
  session.execute<number>("return document.querySelectorAll(arguments[0]).length;", [selector]);

// A drag of the page's own kind from one element to another. WebKitWebDriver's pointer
// actions do not start the page's drag and drop, so the drag's events are sent as the
// engine would send them.
const kDrag = `const [from, to] = [document.querySelector(arguments[0]), document.querySelector(arguments[1])];
const data = new DataTransfer();
from.dispatchEvent(new DragEvent("dragstart", { bubbles: true, cancelable: true, dataTransfer: data }));
to.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data }));
to.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));
from.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: data }));`;

describe.skipIf(missing !== undefined)("the posting calendar in the real window", () => {
  it("starts a stopped runner, opens a run's draft from its chip, and keeps a dragged post's new day after a restart", async () => {
    const tuesday = mondayPlus(8, 10);
    const thursday = mondayPlus(10, 10);
    const friday = mondayPlus(11, 10);
    const saturday = mondayPlus(12, 10);
    const model = await startModelStub();
    model.unstreamed = { text: "标题" };
    const home = (held.home = createTempHome());
    const workspace = path.join(home.home, "Documents", "Vantor", "ws");
    const manuscripts = path.join(workspace, "manuscripts");
    fs.mkdirSync(workspace, { recursive: true });
    let dragged = "";
    let keyed = "";
    let runId = "";
    const seeding = await startBackend({ home });
    try {
      await seeding.invoke("db:save-settings", { workspace_dir: workspace });
      await configureStubSource(seeding, model.url);
      await addTask(seeding, "周二早餐笔记", { mode: "once", runAt: String(tuesday.getTime()) });
      dragged = await addTask(seeding, "周四晚餐笔记", { mode: "once", runAt: String(thursday.getTime()) });
      keyed = await addTask(seeding, "周二午餐笔记", { mode: "once", runAt: String(mondayPlus(8, 12).getTime()) });
      model.script({ text: kPost, chunkChars: 50 });
      const breakfast = await addTask(seeding, "今日早餐");
      await runNow(seeding, breakfast);
      runId = (await waitForRun(seeding, breakfast, "succeeded")).id;
      await seeding.invoke("kestrix:runner-stop", {});
    } finally {
      await seeding.stop();
    }

    const win = (held.win = await openWindow({ home }));
    const { session } = win;
    try {
      await openArea(session, "Kestrix");
      // Stopped, said above the calendar, with its one action.
      const bar = await session.find(css(".k-runner-bar"), 30_000);
      await session.waitFor(async () => (await session.text(bar)).includes("到点的发布不会自动执行"), 30_000, "the stopped runner's words");
      await session.screenshot("window-kestrix-calendar-stopped");
      await session.click(await session.find(xpath('//*[contains(@class,"k-runner-bar")]//button[normalize-space(.)="启动运行器"]')));
      await session.waitFor(async () => (await session.text(await session.find(css("#k-runner-state")))) === "运行中", 30_000, "the runner running");
      await session.click(await session.find(xpath('//*[contains(@class,"k-runner-bar")]//button[normalize-space(.)="停止运行器"]')));
      await session.waitFor(async () => (await session.text(await session.find(css("#k-runner-state")))) === "已停止", 30_000, "the runner stopped");

      // This week's run: its chip opens the run, and the run its draft.
      await session.click(await session.find(css(`.k-calendar [data-run-id="${runId}"]`), 30_000));
      await session.find(xpath('//*[contains(@class,"k-detail")]//h2[normalize-space(.)="今日早餐"]'), 30_000);
      await session.click(await session.find(xpath('//*[@role="toolbar" and @aria-label="这次执行"]//button[normalize-space(.)="在稿件中打开"]')));
      await session.waitFor(async () => decodeURIComponent(await session.url()).includes("#/manuscripts?open="), 30_000, "the draft open");
      await session.waitFor(async () => (await session.execute<string>('return document.querySelector(".cm-content")?.textContent ?? "";')).includes("燕麦杯"), 30_000, "the draft's text");
      await session.screenshot("window-kestrix-calendar-run-draft");
      const made = fs.readdirSync(manuscripts).filter((name) => name.endsWith(".md"));
      expect(made).toHaveLength(1);
      expect(fs.readFileSync(path.join(manuscripts, made[0]!), "utf8").trimEnd()).toBe(`# 今日早餐\n\n${kPost}`);

      // Next week: the posts on their days; one dragged, one moved from the keyboard.
      await openArea(session, "Kestrix");
      await session.click(await session.findByRole("button", "下一周"));
      await session.waitFor(async () => (await count(session, chipOn(thursday, "周四晚餐笔记"))) === 1, 30_000, "Thursday's post");
      expect(await count(session, chipOn(tuesday, "周二早餐笔记"))).toBe(1);
      await session.screenshot("window-kestrix-calendar-week");
      await session.execute(kDrag, [chipOn(thursday, "周四晚餐笔记"), `[data-date="${dateKey(saturday)}"]`]);
      await session.waitFor(async () => (await count(session, chipOn(saturday, "周四晚餐笔记"))) === 1, 30_000, "the dragged post on Saturday");
      await session.sendKeys(await session.find(css(chipOn(mondayPlus(8), "周二午餐笔记"))), `${kAlt}${kRight}${kAlt}`);
      await session.waitFor(async () => (await count(session, chipOn(mondayPlus(9), "周二午餐笔记"))) === 1, 30_000, "the keyed post on Wednesday");
      expect(await count(session, chipOn(friday, "周四晚餐笔记"))).toBe(0);
      await session.screenshot("window-kestrix-calendar-moved");

      // Both themes and both languages, chosen as the user chooses them.
      for (const [language, settings] of [["zh-CN", "设置"], ["en", "Settings"]] as const) {
        if (language === "en") {
          await session.click(await session.find(css('select[data-testid="language-switch"] option[value="en"]')));
          await session.find(xpath('//nav//a[normalize-space(.)="Settings"]'), 30_000);
        }
        for (const theme of language === "en" ? (["dark", "light"] as const) : (["light", "dark"] as const)) {
          await openArea(session, settings);
          await session.click(await session.find(xpath(`//label[normalize-space(.)=${xpathLiteral(language === "en" ? "Theme" : "主题")}]/following-sibling::select/option[@value="${theme}"]`)));
          await session.waitFor(async () => (await session.execute<string | null>("return document.documentElement.dataset.theme ?? null")) === theme, 30_000, `the ${theme} theme`);
          await openArea(session, "Kestrix");
          await session.click(await session.findByRole("button", language === "en" ? "Next week" : "下一周"));
          await session.waitFor(async () => (await count(session, chipOn(saturday, "周四晚餐笔记"))) === 1, 30_000, "next week's posts");
          await session.screenshot(`window-kestrix-calendar-${language}-${theme}`);
        }
      }
    } catch (error) {
      await session.screenshot("window-kestrix-calendar-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    } finally {
      await model.close();
    }
    await win.close();
    delete held.win;

    // After a restart the tasks keep the days they were moved to. The closed window's
    // program may still be ending and holding its data folder: the start is tried again
    // until that copy is gone.
    const again = await (async () => {
      for (const deadline = Date.now() + 60_000; ; ) {
        try {
          return await startBackend({ home });
        } catch (error) {
          if (!/already running/.test(String(error)) || Date.now() > deadline) throw error;
          await new Promise((resume) => setTimeout(resume, 250));
        }
      }
    })();
    try {
      const listed = (await again.invoke("kestrix:runner-list-scheduled", {})) as { id: string; runAt: string }[];
      expect(listed.find((task) => task.id === dragged)?.runAt).toBe(String(saturday.getTime()));
      expect(listed.find((task) => task.id === keyed)?.runAt).toBe(String(mondayPlus(9, 12).getTime()));
    } finally {
      await again.stop();
    }
  });
});
