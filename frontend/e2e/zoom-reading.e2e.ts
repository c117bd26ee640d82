// At 200 % zoom (a 1280 × 800 window laid out in 640 × 400 CSS px), in both languages and
// both themes: a streamed answer can be read in the chat, and text typed in a manuscript
// with the AI panel open shows in an editor tall enough to write in; axe-core finds
// nothing serious. At the usual size, in both themes: every placeholder reads at 4.5:1
// or more on its field, and the command menu's active option is outlined.
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";
import { configureStubSource } from "./harness/stub-source";
import { waitForFrames } from "./harness/layout";

const kDraft = "周末计划";
const kAnswer = ["周末去公园拍照，", "记得带上三脚架。\n\n", "Bring a tripod ", "and a spare battery."];

const words = {
  "zh-CN": { message: "消息", send: "发送", side: "AI 协作", editor: /^正文：/, menu: "对话操作" },
  en: { message: "Message", send: "Send", side: "AI assistant", editor: /^Text of /, menu: "Chat actions" },
} as const;

afterAll(closeBrowser);

// The contrast ratio of two sRGB colours, as WCAG defines it.
function contrast(a: number[], b: number[]): number {
  const luminance = ([r, g, b]: number[]) => {
    const channel = (value: number) => {
      const c = value / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r!) + 0.7152 * channel(g!) + 0.0722 * channel(b!);
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light! + 0.05) / (dark! + 0.05);
}

interface Painted {
  what: string;
  fg: number[];
  bg: number[];
}

// Each visible placeholder's colour and what it is drawn on: the first ancestor, the
// field itself included, with a background that is not transparent.
function placeholders(page: Page): Promise<Painted[]> {
  return page.evaluate(() => {
    const rgb = (text: string) => (text.match(/[\d.]+/g) ?? []).map(Number);
    const background = (element: Element | null): number[] => {
      for (let at = element; at; at = at.parentElement) {
        const color = rgb(getComputedStyle(at).backgroundColor);
        if (color.length >= 3 && (color.length === 3 || color[3]! > 0.5)) return color.slice(0, 3);
      }
      return [255, 255, 255];
    };
    const found: Painted[] = [];
    for (const field of document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input[placeholder], textarea[placeholder]")) {
      if (!field.placeholder || field.value || field.getClientRects().length === 0) continue;
      found.push({ what: `${field.tagName.toLowerCase()} "${field.placeholder}"`, fg: rgb(getComputedStyle(field, "::placeholder").color).slice(0, 3), bg: background(field) });
    }
    for (const shown of document.querySelectorAll(".cm-placeholder")) {
      found.push({ what: `editor "${shown.textContent}"`, fg: rgb(getComputedStyle(shown).color).slice(0, 3), bg: background(shown) });
    }
    return found;
  });
}

// How an element shows that it has the focus or is the one a key acts on: its outline,
// or a line drawn inside it, and the colour of each against what it sits on.
function focusMark(page: Page, selector: string) {
  return page.locator(selector).first().evaluate((element) => {
    const style = getComputedStyle(element);
    return { outline: style.outlineStyle === "none" ? 0 : parseFloat(style.outlineWidth), shadow: style.boxShadow };
  });
}

async function reading(app: AppRun, language: keyof typeof words, theme: "light" | "dark", model: ModelStub): Promise<string[]> {
  const { page } = app;
  const said = words[language];
  const failures: string[] = [];
  const where = `${language} ${theme}`;

  // The chat: the answer streams into a transcript with room to read it.
  model.script({ text: kAnswer, delayMs: 30 });
  await page.evaluate(() => (location.hash = "#/chat"));
  const box = page.getByRole("textbox", { name: said.message });
  await box.fill(`hello ${theme}`);
  await page.getByRole("button", { name: said.send, exact: true }).click();
  const transcript = page.locator(".transcript");
  const answer = transcript.getByText("and a spare battery.", { exact: false });
  await answer.waitFor({ timeout: 60_000 });
  await answer.scrollIntoViewIfNeeded();
  await waitForFrames(page);
  const shown = await transcript.boundingBox();
  const line = await answer.boundingBox();
  if (!shown || shown.height < 80) failures.push(`${where}: the transcript is ${shown?.height ?? 0} px high`);
  else if (!line || line.y < shown.y - 1 || line.y + line.height > shown.y + shown.height + 1) failures.push(`${where}: the answer is outside the transcript`);
  if (!(await box.isVisible())) failures.push(`${where}: the composer is not in view`);
  await app.screenshot(`zoom200-chat-${language}-${theme}`);
  for (const line of app.describeAxe(await app.axe())) failures.push(`${where} chat: ${line}`);
  // The session's menu, opened from the keyboard, outlines the item the keys are on.
  await page.getByRole("button", { name: said.menu }).focus();
  await page.keyboard.press("Enter");
  await page.locator(".ui-menu__item[data-highlighted]").waitFor();
  if ((await focusMark(page, ".ui-menu__item[data-highlighted]")).outline < 2) failures.push(`${where}: the menu's item in focus is not outlined`);
  await page.keyboard.press("Escape");

  // A manuscript with the AI panel open: what is typed shows in a tall enough editor.
  await page.evaluate((hash) => (location.hash = hash), `#/manuscripts?open=${encodeURIComponent(`${kDraft}.md`)}`);
  const editor = page.getByRole("textbox", { name: said.editor });
  await editor.waitFor();
  const side = page.getByRole("button", { name: said.side, exact: true });
  if ((await side.getAttribute("aria-pressed")) !== "true") await side.click();
  await expect.poll(() => side.getAttribute("aria-pressed")).toBe("true");
  await editor.click();
  await page.keyboard.press("Control+End");
  const typed = `typed at 200 % ${theme}`;
  await page.keyboard.type(`\n${typed}`);
  const typedLine = page.locator(".cm-line", { hasText: typed });
  await typedLine.waitFor();
  await page.locator(".md-editor").scrollIntoViewIfNeeded();
  await waitForFrames(page);
  const frame = await page.locator(".md-editor").boundingBox();
  const lineBox = await typedLine.boundingBox();
  if (!frame || frame.height < 200) failures.push(`${where}: the editor is ${frame?.height ?? 0} px high with the AI panel open`);
  else if (!lineBox || lineBox.y < frame.y - 1 || lineBox.y + lineBox.height > frame.y + frame.height + 1) failures.push(`${where}: the typed line is outside the editor`);
  await app.screenshot(`zoom200-manuscript-${language}-${theme}`);
  for (const line of app.describeAxe(await app.axe())) failures.push(`${where} manuscript: ${line}`);
  return failures;
}

describe("reading and writing at 200 % zoom", () => {
  it.each([
    ["zh-CN", "light"],
    ["zh-CN", "dark"],
    ["en", "light"],
    ["en", "dark"],
  ] as const)("streams an answer and takes typing in a manuscript with the AI panel open (%s, %s)", async (language, theme) => {
    const model = await startModelStub();
    model.fallback = { text: '{"title":"t"}' };
    const home = createTempHome();
    let app: AppRun | undefined;
    try {
      app = await openApp({
        home,
        zoom: 2,
        locale: language === "en" ? "en-US" : "zh-CN",
        colorScheme: theme,
        path: "/#/chat",
        before: async (backend) => {
          await configureStubSource(backend, model.url);
          await backend.invoke("manuscripts:create-file", { parentPath: "", name: kDraft, content: "# 周末计划\n\n去公园拍照。\n" });
        },
      });
      expect(await reading(app, language, theme, model)).toEqual([]);
    } finally {
      await app?.close();
      await model.close();
      home.remove();
    }
  });
});

describe("placeholders and the command menu", () => {
  it.each(["light", "dark"] as const)("draws every placeholder at 4.5:1 and outlines the command menu's active option (%s)", async (theme) => {
    const home = createTempHome();
    const app = await openApp({
      home,
      colorScheme: theme,
      path: "/#/chat",
      before: (backend) => configureStubSource(backend, "http://127.0.0.1:9/v1"),
    });
    try {
      const { page } = app;
      const failures: string[] = [];
      const measure = async (screen: string) => {
        await waitForFrames(page);
        for (const { what, fg, bg } of await placeholders(page)) {
          const ratio = contrast(fg, bg);
          if (ratio < 4.5) failures.push(`${screen}: ${what} is ${ratio.toFixed(2)}:1 (rgb ${fg.join(",")} on ${bg.join(",")})`);
        }
      };
      await page.getByRole("textbox", { name: "消息" }).waitFor();
      await measure("chat");
      for (const [screen, hash] of [
        ["knowledge", "#/knowledge"],
        ["media", "#/media"],
        ["kestrix", "#/kestrix"],
        ["agents", "#/agents?group=memory"],
        ["settings", "#/settings?group=models"],
      ] as const) {
        await page.evaluate((next) => (location.hash = next), hash);
        await page.locator("main h1").first().waitFor();
        await measure(screen);
      }
      await page.evaluate(() => (location.hash = "#/agents?group=mcp"));
      await page.getByText("添加服务").click();
      await measure("agents mcp");

      // The command menu: its search box's placeholder, and the option Enter would run
      // drawn with an outline that stands out from the menu.
      await page.keyboard.press("Control+K");
      const menu = page.getByRole("dialog", { name: "命令菜单" });
      await menu.waitFor();
      await measure("command menu");
      if ((await focusMark(page, "[cmdk-input]")).shadow === "none") failures.push("command menu: its search box shows no focus");
      await page.keyboard.press("ArrowDown");
      const active = menu.locator('[cmdk-item][data-selected="true"]');
      await active.waitFor();
      const ring = await active.evaluate((item) => {
        const style = getComputedStyle(item);
        const rgb = (text: string) => (text.match(/[\d.]+/g) ?? []).map(Number).slice(0, 3);
        let bg: number[] = [255, 255, 255];
        for (let at = item.parentElement; at; at = at.parentElement) {
          const color = (getComputedStyle(at).backgroundColor.match(/[\d.]+/g) ?? []).map(Number);
          if (color.length === 3 || (color.length === 4 && color[3]! > 0.5)) {
            bg = color.slice(0, 3);
            break;
          }
        }
        return { style: style.outlineStyle, width: parseFloat(style.outlineWidth), color: rgb(style.outlineColor), bg };
      });
      if (ring.style === "none" || ring.width < 2) failures.push(`command menu: the active option has no outline (${ring.style} ${ring.width}px)`);
      else if (contrast(ring.color, ring.bg) < 3) failures.push(`command menu: the active option's outline is ${contrast(ring.color, ring.bg).toFixed(2)}:1`);
      // Its list is named in the page's language, not the library's English.
      const listName = await menu.getByRole("listbox").getAttribute("aria-label");
      if (listName !== "页面与操作") failures.push(`command menu: its list is named "${listName}"`);
      await app.screenshot(`command-menu-active-${theme}`);
      expect(failures).toEqual([]);
    } finally {
      await app.close();
      home.remove();
    }
  });
});

describe("the editor's keyboard rule", () => {
  it("is said beside the editor and in the shortcuts sheet, and Escape then Tab leaves it, its focus ring drawn inside its frame", async () => {
    const home = createTempHome();
    const app = await openApp({
      home,
      path: `/#/manuscripts?open=${encodeURIComponent(`${kDraft}.md`)}`,
      before: async (backend) => {
        await configureStubSource(backend, "http://127.0.0.1:9/v1");
        await backend.invoke("manuscripts:create-file", { parentPath: "", name: kDraft, content: "# 周末计划\n\n去公园拍照。\n" });
      },
    });
    try {
      const { page } = app;
      const editor = page.getByRole("textbox", { name: /^正文：/ });
      await editor.waitFor();
      // A screen reader reads the rule with the editor; a sighted user sees it under it.
      const hint = await editor.evaluate((box) => document.getElementById(box.getAttribute("aria-describedby") ?? "")?.textContent ?? "");
      expect(hint).toContain("Esc");
      expect(await page.getByText(hint).isVisible()).toBe(true);

      await editor.click();
      await page.keyboard.press("Tab");
      const inEditor = () => page.evaluate(() => Boolean(document.activeElement?.closest(".cm-editor")));
      expect(await inEditor()).toBe(true);
      // The ring lies inside the frame that clips what overflows it.
      const ring = await page.locator(".md-editor .cm-editor").evaluate((element) => {
        const style = getComputedStyle(element);
        return { style: style.outlineStyle, width: parseFloat(style.outlineWidth), offset: parseFloat(style.outlineOffset) };
      });
      expect(ring.style).toBe("solid");
      expect(ring.width + ring.offset).toBeLessThanOrEqual(0);
      await app.screenshot("editor-focus-ring");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Tab");
      await expect.poll(inEditor).toBe(false);

      // The shortcuts sheet lists the rule, and the approval keys beside it.
      await page.keyboard.press("Control+/");
      const sheet = page.getByRole("dialog", { name: "键盘快捷键" });
      await sheet.waitFor();
      const text = (await sheet.textContent()) ?? "";
      for (const keys of ["Alt+Y", "Alt+N", "Esc, Tab"]) expect(text).toContain(keys);
    } finally {
      await app.close();
      home.remove();
    }
  });
});
