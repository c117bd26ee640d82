// Every screen, and the main groups and tabs of each, drawn by the page's one visual
// system in the light theme and the dark one: no native select outside the system's
// field, no button, checkbox, radio or tab strip the system did not draw, and nothing
// axe-core calls serious. A screenshot of each stop in each theme lands in test-results.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, type AppRun, type TempHome } from "./harness";
import { seedVideoPackage } from "./harness/video-fixture";

interface Stop {
  // Names the screenshot and the failure message.
  name: string;
  // Brings the screen to this stop, from wherever the previous stop left it.
  open: (page: Page) => Promise<void>;
}

interface Screen {
  screen: string;
  stops: Stop[];
}

const heading = (page: Page) => page.getByRole("heading", { level: 1 });

async function go(page: Page, hash: string, ready: (page: Page) => Promise<unknown> = (p) => heading(p).first().waitFor()): Promise<void> {
  await page.evaluate((next) => (location.hash = next), hash);
  await ready(page);
}

const byAddress = (name: string, hash: string, ready?: (page: Page) => Promise<unknown>): Stop => ({ name, open: (page) => go(page, hash, ready) });

const clickButton = (name: string, button: string): Stop => ({
  name,
  open: async (page) => {
    await page.getByRole("button", { name: button, exact: true }).click();
    await expect.poll(() => page.getByRole("button", { name: button, exact: true }).getAttribute("aria-pressed")).toBe("true");
  },
});

const clickTab = (name: string, tab: string): Stop => ({
  name,
  open: async (page) => {
    await page.getByRole("tab", { name: tab }).click();
    await expect.poll(() => page.getByRole("tab", { name: tab }).getAttribute("aria-selected")).toBe("true");
  },
});

const kVideo = "片头";
const kDraft = "周末计划";

const screens: Screen[] = [
  { screen: "setup", stops: [byAddress("workspace", "#/setup")] },
  { screen: "home", stops: [byAddress("overview", "#/home")] },
  {
    screen: "chat",
    stops: [
      byAddress("empty", "#/chat", (page) => page.locator("main textarea").first().waitFor()),
      // A sent message whose model cannot be reached: the session in the list, its menu,
      // the message with its error and the way to edit it again.
      {
        name: "failed-turn",
        open: async (page) => {
          await page.getByRole("textbox", { name: "消息" }).fill("写一篇周末笔记");
          await page.getByRole("button", { name: "发送" }).click();
          await page.getByRole("button", { name: "重新编辑这条消息" }).waitFor({ timeout: 60_000 });
        },
      },
    ],
  },
  {
    screen: "knowledge",
    stops: [
      byAddress("items", "#/knowledge"),
      byAddress("media", "#/knowledge?library=media"),
      byAddress("covers", "#/knowledge?library=covers"),
    ],
  },
  {
    screen: "manuscripts",
    stops: [
      byAddress("tree", "#/manuscripts", (page) => page.locator(".ms-tree").waitFor()),
      byAddress("draft", `#/manuscripts?open=${encodeURIComponent(`${kDraft}.md`)}`, (page) => page.getByRole("textbox", { name: /^正文：/ }).waitFor()),
      {
        name: "draft-chat",
        open: async (page) => {
          await page.getByRole("button", { name: "AI 协作", exact: true }).click();
          await expect.poll(() => page.getByRole("button", { name: "AI 协作", exact: true }).getAttribute("aria-pressed")).toBe("true");
        },
      },
      byAddress("video-timeline", `#/manuscripts?video=${encodeURIComponent(kVideo)}`, (page) =>
        page.getByRole("region", { name: "视频编辑器" }).getByRole("heading", { name: kVideo }).waitFor({ timeout: 60_000 }),
      ),
      clickTab("video-subtitles", "字幕"),
      clickTab("video-scene", "场景"),
      clickTab("video-render", "导出"),
    ],
  },
  {
    screen: "media",
    stops: [
      byAddress("library", "#/media"),
      byAddress("image", "#/media?view=generate"),
      clickButton("video", "视频"),
      clickButton("audio", "语音"),
      clickButton("voice-clone", "声音克隆"),
    ],
  },
  { screen: "kestrix", stops: [byAddress("overview", "#/kestrix")] },
  {
    screen: "agents",
    stops: ["mcp", "skills", "memory", "teams"].map((group) => byAddress(group, `#/agents?group=${group}`)),
  },
  {
    screen: "settings",
    stops: ["general", "models", "tools", "voice", "search", "listener", "diagnostics", "account", "about"].map((group) =>
      byAddress(group, `#/settings?group=${group}`),
    ),
  },
];

// The controls on the page that the system did not draw, one readable line each. The
// system's controls carry a `ui-` class (buttons, tabs, switches, checkboxes, lone text
// boxes); the command menu's parts are its own; a native select or text box is the
// system's inside its field, a radio inside its choice cards.
function unstyledControls(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const system = (element: Element) => [...element.classList].some((name) => name.startsWith("ui-"));
    const describe = (element: Element) => {
      const name = (element.getAttribute("aria-label") ?? element.textContent ?? "").trim().slice(0, 40);
      const where = element.parentElement?.className || element.parentElement?.tagName.toLowerCase() || "";
      return `${element.tagName.toLowerCase()}${element.className ? `.${String(element.className).split(" ").join(".")}` : ""} "${name}" in ${where}`;
    };
    const found: Element[] = [];
    for (const button of document.querySelectorAll("button")) {
      if (system(button) || button.closest("[cmdk-root]")) continue;
      found.push(button);
    }
    for (const select of document.querySelectorAll("select")) {
      if (!select.closest(".ui-field")) found.push(select);
    }
    // The system's checkbox keeps a hidden native box for forms, inside its own toggle.
    for (const box of document.querySelectorAll('input[type="checkbox"], input[type="radio"]')) {
      if (!box.closest(".ui-cards, .ui-toggle")) found.push(box);
    }
    // Text boxes: in the system's field, or standing alone with its `ui-input` look.
    for (const box of document.querySelectorAll('textarea, input:not([type="checkbox"], [type="radio"], [type="range"], [type="hidden"], [type="file"])')) {
      if (!box.closest(".ui-field, [cmdk-root]") && !box.classList.contains("ui-input")) found.push(box);
    }
    for (const strip of document.querySelectorAll('[role="tablist"]')) {
      if (!system(strip)) found.push(strip);
    }
    return found.map(describe);
  });
}

let app: AppRun;
let home: TempHome;

beforeAll(async () => {
  home = createTempHome();
  app = await openApp({
    home,
    path: "/#/home",
    before: async (backend) => {
      await seedVideoPackage(backend, home, kVideo);
      await backend.invoke("llm-readiness:configure-custom-source", {
        baseURL: "http://127.0.0.1:9/v1",
        apiKey: "",
        presetId: "custom",
        protocol: "openai",
        preferredModel: "stub-model",
        name: "Stub",
      });
      await backend.invoke("manuscripts:create-file", { parentPath: "", name: kDraft, content: "# 周末计划\n\n去公园拍照。\n" });
    },
  });
}, 180_000);

afterAll(async () => {
  await app?.close();
  home?.remove();
  await closeBrowser();
});

describe("the visual system", () => {
  it.each(screens)("draws every control of $screen, light and dark, with nothing serious for axe-core", async ({ screen, stops }) => {
    const { page } = app;
    const failures: string[] = [];
    for (const stop of stops) {
      await stop.open(page);
      for (const colorScheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme });
        // Let the theme's colours settle before the picture and the contrast check.
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        await app.screenshot(`visual-${screen}-${stop.name}-${colorScheme}`);
        const where = `${screen}/${stop.name} (${colorScheme})`;
        for (const line of app.describeAxe(await app.axe())) failures.push(`${where}: ${line}`);
        if (colorScheme === "dark") continue;
        for (const control of await unstyledControls(page)) failures.push(`${where}: not drawn by the system: ${control}`);
      }
    }
    await page.emulateMedia({ colorScheme: null });
    expect(failures).toEqual([]);
    expect(app.problems({ ignore: [/\/ipc: net::ERR_ABORTED$/] })).toEqual([]);
  }, 300_000);
});
