// One manuscript save in the real desktop window (vantor-desktop --automation under a
// virtual display, driven through WebKitWebDriver): open a manuscript from the tree, type
// into the editor, save, and find the text in the file.
import fs from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { createTempHome, startBackend, type TempHome } from "./harness";
import { manuscriptsFolder, seedWorkspace } from "./harness/manuscripts-files";
import { css, openWindow, windowPrerequisites, xpath, type WindowRun } from "./harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the real-window test is skipped: ${missing}`);

let win: WindowRun | undefined;
let home: TempHome | undefined;
afterEach(async () => {
  await win?.close();
  home?.remove();
  win = undefined;
  home = undefined;
});

const kControl = "\uE009";
const kEnd = "\uE010";

// Keys pressed on whatever has the focus, as a user types them (the W3C actions road):
// an element's "send keys" replaces an editable's content in WebKit instead of typing.
async function press(session: WindowRun["session"], keys: string[]): Promise<void> {
  const actions = keys.flatMap((key) => {
    const chord = key.length > 1 ? [...key] : [key];
    return [...chord.map((value) => ({ type: "keyDown", value })), ...chord.reverse().map((value) => ({ type: "keyUp", value }))];
  });
  const answer = await fetch(`${session.base}/session/${session.id}/actions`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ actions: [{ type: "key", id: "keyboard", actions }] }),
  });
  if (!answer.ok) throw new Error(`actions: HTTP ${answer.status} ${await answer.text()}`);
}

describe.skipIf(missing !== undefined)("a manuscript in the real window", () => {
  it("is edited and saved, and the file holds the edit", async () => {
    home = createTempHome();
    // The workspace and the manuscript are set up by a headless run on the same home.
    const setup = await startBackend({ home });
    const workspace = await seedWorkspace(setup, home, { manuscripts: [{ name: "window-note", content: "# Window\n\nTyped here:" }] });
    await setup.stop();
    const file = path.join(manuscriptsFolder(workspace), "window-note.md");

    win = await openWindow({ home, waitFor: null });
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-manuscripts-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win!.log()}`);
    };
    try {
      // A plain Markdown manuscript is today's layout, not an older version's data: the
      // start offers no migration, so the navigation is there to click at once.
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="稿件"]'), 30_000));
      const row = await session.find(css('button[data-path="window-note.md"]'), 30_000);
      const top = () => session.execute<number>(`return document.querySelector('button[data-path="window-note.md"]').getBoundingClientRect().top`);
      const before = await top();
      await session.click(row);
      await session.find(css(".md-editor"), 30_000);
      // Opening it leaves the list where it was, so a second click lands on the same item.
      expect(await top()).toBe(before);
    } catch (error) {
      await failWith("open", error);
    }

    try {
      const content = await session.find(css(".md-editor .cm-content"), 30_000);
      await session.waitFor(async () => (await session.text(content)).includes("Typed here:"), 30_000, "the manuscript's text");
      await session.click(content);
      await press(session, [`${kControl}${kEnd}`, ..." saved from the window"]);
      const state = await session.find(css('[data-testid="save-state"]'));
      await session.waitFor(async () => (await session.text(state)).includes("未保存"), 30_000, "the unsaved mark");
      await session.click(await session.findByRole("button", "保存"));
      await session.waitFor(async () => (await session.text(state)).includes("已保存"), 30_000, "the save confirmed");
    } catch (error) {
      await failWith("save", error);
    }
    const shot = await session.screenshot("window-manuscripts-saved");
    console.log(`the manuscripts screen in the real window: ${shot}`);
    expect(fs.readFileSync(file, "utf8")).toBe("# Window\n\nTyped here: saved from the window");
  });

  it("refuses a save over a file another writer changed, shows both texts, and keeps the user's on their word", async () => {
    home = createTempHome();
    const setup = await startBackend({ home });
    const workspace = await seedWorkspace(setup, home, { manuscripts: [{ name: "window-shared", content: "# Shared\n\nOpened text." }] });
    await setup.stop();
    const file = path.join(manuscriptsFolder(workspace), "window-shared.md");

    win = await openWindow({ home, waitFor: null });
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-manuscripts-conflict-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win!.log()}`);
    };
    const theirs = "# Shared\n\nWritten by another program.";
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="稿件"]'), 30_000));
      await session.click(await session.find(css('button[data-path="window-shared.md"]'), 30_000));
      const content = await session.find(css(".md-editor .cm-content"), 30_000);
      await session.waitFor(async () => (await session.text(content)).includes("Opened text."), 30_000, "the manuscript's text");
      // Another writer saves the file while it is open here.
      fs.writeFileSync(file, theirs);
      await session.click(content);
      await press(session, [`${kControl}${kEnd}`, ..." Mine."]);
      await session.click(await session.findByRole("button", "保存"));
      const state = await session.find(css('[data-testid="save-state"]'));
      await session.waitFor(async () => (await session.text(state)).includes("已在别处修改"), 30_000, "the conflict said");
      const other = await session.find(css('[data-testid="conflict-theirs"]'), 30_000);
      expect(await session.text(other)).toBe(theirs);
      expect(fs.readFileSync(file, "utf8")).toBe(theirs);
      console.log(`the conflict in the real window: ${await session.screenshot("window-manuscripts-conflict")}`);
      await session.click(await session.findByRole("button", "保留我的版本"));
      await session.waitFor(async () => (await session.text(state)).includes("已保存"), 30_000, "the save confirmed");
    } catch (error) {
      await failWith("conflict", error);
    }
    expect(fs.readFileSync(file, "utf8")).toBe("# Shared\n\nOpened text. Mine.");
  });
});
