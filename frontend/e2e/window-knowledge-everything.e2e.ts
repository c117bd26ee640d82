// One search over everything the creator collected, in the real desktop window
// (vantor-desktop --automation under a virtual display, driven through WebKitWebDriver):
// a note, a web clip, an imported PDF and an imported DOCX, each found by a word of its
// text through the knowledge screen's search and through the command menu (Ctrl+K).
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createTempHome, startBackend, windowSuite } from "./harness";
import { kCollected, seedCollected } from "./harness/collected-seed";
import { css, openWindow, xpath, xpathLiteral, type WebDriverSession } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window test of the one search");

const kControl = "\uE009";

// Keys pressed on whatever has the focus, as a user presses them: a chord is one string.
async function press(session: WebDriverSession, chord: string): Promise<void> {
  const keys = [...chord];
  const actions = [...keys.map((value) => ({ type: "keyDown", value })), ...[...keys].reverse().map((value) => ({ type: "keyUp", value }))];
  const answer = await fetch(`${session.base}/session/${session.id}/actions`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ actions: [{ type: "key", id: "keyboard", actions }] }),
  });
  if (!answer.ok) throw new Error(`actions: HTTP ${answer.status} ${await answer.text()}`);
}

// The quoted text of the citation panel, once it shows `passage`.
async function citationShows(session: WebDriverSession, passage: string): Promise<void> {
  await session.waitFor(async () => {
    const quote = await session.findOne(css(".knowledge-citation__quote"));
    return (await session.text(quote)) === passage || undefined;
  }, 30_000, `the citation "${passage}"`);
}

// The search's first hit, when it is the one named `name`.
const firstHitOf = (name: string) =>
  xpath(`(//*[contains(concat(" ", normalize-space(@class), " "), " knowledge-hit ")])[1][.//*[contains(@class, "knowledge-hit__file") and normalize-space(.)=${xpathLiteral(name)}]]`);

describe.skipIf(missing !== undefined)("the one search in the window", () => {
  it("finds a note, a web clip, a PDF and a DOCX by their words, on the knowledge screen and through Ctrl+K", async () => {
    const home = (held.home = createTempHome());
    const workspace = path.join(home.home, "Documents", "Vantor", "ws");
    fs.mkdirSync(workspace, { recursive: true });
    const seeding = await startBackend({ home });
    await seeding.invoke("db:save-settings", { workspace_dir: workspace });
    await seedCollected(seeding, home.root);
    await seeding.stop();

    const win = (held.win = await openWindow({ home }));
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-knowledge-everything-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win.log()}`);
    };
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="知识库"]'), 60_000));
      await session.find(css('[role="tablist"]'), 30_000);
    } catch (error) {
      await failWith("open", error);
    }

    for (const item of kCollected) {
      try {
        // The last word replaced as a user replaces it, all of it chosen and typed over:
        // WebDriver's clear sets the value without the input event the page hears, so a
        // redraw in between puts the old word back before the new one is typed after it.
        const box = xpath('//label[normalize-space(.)="搜索内容"]/following-sibling::input');
        await session.waitFor(async () => {
          const field = await session.findOne(box);
          if ((await session.property(field, "value")) === item.word) return true;
          await session.click(field);
          await press(session, `${kControl}a`);
          await session.sendKeys(field, item.word);
          return undefined;
        }, 30_000, `the search box holding ${item.word}`);
        // The index may still be checked after the start: search again until it answers,
        // but not faster than a search is answered, or each click replaces the list being
        // read. The hit is found by what it shows, afresh at each look, since a search
        // answered late may draw the list anew.
        const hit = firstHitOf(item.name);
        let searched = 0;
        await session.waitFor(async () => {
          const found = await session.findAll(hit);
          if (found.length > 0) return true;
          if (Date.now() - searched > 3_000) {
            await session.click(await session.findOne(xpath('//form[@role="search"]//button[normalize-space(.)="搜索"]')));
            searched = Date.now();
          }
          return undefined;
        }, 60_000, `a hit of ${item.word}`);
        const textOf = (part: string) =>
          session.waitFor(async () => session.text(await session.findOne(xpath(`${hit.value}//*[contains(@class, "knowledge-hit__${part}")]`))), 15_000, `the hit's ${part}`);
        expect(await textOf("kind"), item.word).toBe(item.kind);
        expect(await textOf("snippet"), item.word).toContain(item.word);
        await session.waitFor(async () => {
          await session.click(await session.findOne(hit));
          return true;
        }, 15_000, `a click on the hit of ${item.word}`);
        await citationShows(session, item.passage);
      } catch (error) {
        await failWith(`search-${item.word}`, error);
      }
    }
    const text = await session.execute<string>("return document.querySelector('main').textContent;");
    expect(text).not.toContain("Imported Files");
    expect(text).not.toMatch(/\d{13}-/);
    console.log(`the search in the real window: ${await session.screenshot("window-knowledge-everything-search")}`);

    for (const item of kCollected) {
      try {
        await session.click(await session.find(xpath('//nav//a[normalize-space(.)="工作台"]')));
        await session.find(xpath('//h1[normalize-space(.)="工作台"]'));
        await press(session, `${kControl}k`);
        await session.find(xpath('//dialog[@aria-label="命令菜单" and @open]'), 15_000);
        await session.waitFor(
          () => session.execute<boolean>('return document.activeElement?.hasAttribute("cmdk-input") === true;'),
          15_000,
          "the menu's search to have the focus",
        );
        await session.typeKeys(item.word);
        const hit = await session.find(
          xpath(`//*[contains(@class, "command-menu__hit")][.//*[contains(@class, "command-menu__hit-name") and normalize-space(.)=${xpathLiteral(item.name)}]]`),
          30_000,
        );
        expect(await session.text(await session.findOne(css(".command-menu__hit .command-menu__hit-kind"))), item.word).toBe(item.kind);
        if (item === kCollected[0]) console.log(`the command menu in the real window: ${await session.screenshot("window-knowledge-everything-menu")}`);
        await session.click(hit);
        await citationShows(session, item.passage);
      } catch (error) {
        await failWith(`menu-${item.word}`, error);
      }
    }
    const after = await session.execute<string>("return document.body.textContent;");
    expect(after).not.toContain("Imported Files");
    expect(after).not.toMatch(/\d{13}-/);
  });
});
