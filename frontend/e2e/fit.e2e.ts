// Every screen in a small window (900×600), a large one (1920×1080), and at 150 %, 200 %
// and 400 % zoom (320 CSS px of width): nothing scrolls sideways, no control is cut off
// by the window or by the pane it sits in, and the header's and the navigation's words
// stay whole. A screenshot of each screen at each size lands in test-results.
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, type AppRun } from "./harness";
import { layoutFaults, waitForFrames } from "./harness/layout";
import { configureStubSource } from "./harness/stub-source";
import { seedVideoPackage } from "./harness/video-fixture";

interface Stop {
  name: string;
  open: (page: Page) => Promise<void>;
}

const kDraft = "周末计划";
const kVideo = "片头";
// A model source set up but never reached: the screens show as for a configured user.
const kNoModel = "http://127.0.0.1:9/v1";

async function go(page: Page, hash: string, ready: (page: Page) => Promise<unknown>): Promise<void> {
  await page.evaluate((next) => (location.hash = next), hash);
  await ready(page);
}

const heading = (page: Page) => page.locator("main h1").first().waitFor();

const stops: Stop[] = [
  { name: "setup", open: (page) => go(page, "#/setup", heading) },
  { name: "home", open: (page) => go(page, "#/home", heading) },
  { name: "chat", open: (page) => go(page, "#/chat", (p) => p.getByRole("textbox", { name: "消息" }).waitFor()) },
  { name: "knowledge", open: (page) => go(page, "#/knowledge", heading) },
  { name: "knowledge-media", open: (page) => go(page, "#/knowledge?library=media", heading) },
  { name: "manuscripts", open: (page) => go(page, "#/manuscripts", (p) => p.locator(".ms-tree").waitFor()) },
  {
    name: "manuscript-draft",
    open: (page) => go(page, `#/manuscripts?open=${encodeURIComponent(`${kDraft}.md`)}`, (p) => p.getByRole("textbox", { name: /^正文：/ }).waitFor()),
  },
  {
    name: "manuscript-ai",
    open: async (page) => {
      await page.getByRole("button", { name: "AI 协作", exact: true }).click();
      await expect.poll(() => page.getByRole("button", { name: "AI 协作", exact: true }).getAttribute("aria-pressed")).toBe("true");
    },
  },
  {
    name: "video",
    open: (page) =>
      go(page, `#/manuscripts?video=${encodeURIComponent(kVideo)}`, (p) =>
        p.getByRole("region", { name: "视频编辑器" }).getByRole("heading", { name: kVideo }).waitFor({ timeout: 60_000 }),
      ),
  },
  { name: "media", open: (page) => go(page, "#/media", heading) },
  { name: "kestrix", open: (page) => go(page, "#/kestrix", heading) },
  { name: "agents-mcp", open: (page) => go(page, "#/agents?group=mcp", heading) },
  { name: "agents-memory", open: (page) => go(page, "#/agents?group=memory", heading) },
  { name: "settings-general", open: (page) => go(page, "#/settings?group=general", heading) },
  { name: "settings-models", open: (page) => go(page, "#/settings?group=models", heading) },
  ...["tools", "voice", "search", "listener", "diagnostics", "account", "about"].map((group) => ({
    name: `settings-${group}`,
    open: (page: Page) => go(page, `#/settings?group=${group}`, heading),
  })),
];

// Window sizes in screen pixels, and the zoom the page is drawn at.
const sizes = [
  { name: "900x600", viewport: { width: 900, height: 600 }, zoom: 1 },
  { name: "1920x1080", viewport: { width: 1920, height: 1080 }, zoom: 1 },
  { name: "zoom150", viewport: { width: 1280, height: 800 }, zoom: 1.5 },
  { name: "zoom200", viewport: { width: 1280, height: 800 }, zoom: 2 },
  { name: "zoom400", viewport: { width: 1280, height: 1024 }, zoom: 4 },
];

afterAll(closeBrowser);

describe("a window that fits", () => {
  it.each(sizes)("lays every screen out without sideways scrolling, cut controls or broken words at $name", async ({ name, viewport, zoom }) => {
    const home = createTempHome();
    let app: AppRun | undefined;
    try {
      app = await openApp({
        home,
        viewport,
        zoom,
        path: "/#/home",
        before: async (backend) => {
          await seedVideoPackage(backend, home, kVideo);
          await configureStubSource(backend, kNoModel);
          await backend.invoke("manuscripts:create-file", { parentPath: "", name: kDraft, content: "# 周末计划\n\n去公园拍照。\n" });
        },
      });
      const { page } = app;
      const failures: string[] = [];
      for (const stop of stops) {
        await stop.open(page);
        await waitForFrames(page);
        await app.screenshot(`fit-${name}-${stop.name}`);
        for (const fault of await layoutFaults(page)) failures.push(`${stop.name}: ${fault}`);
        // Zoomed, each screen still passes axe-core's rules (its contrast and target sizes
        // among them).
        if (zoom === 2) for (const line of app.describeAxe(await app.axe())) failures.push(`${stop.name}: ${line}`);
      }
      expect(failures).toEqual([]);
    } finally {
      await app?.close();
      home.remove();
    }
  });
});

describe("the folded panes of a narrow window", () => {
  it("opens the navigation and the session list from their buttons, and folds each away once used or on Escape", async () => {
    const app = await openApp({
      viewport: { width: 900, height: 600 },
      path: "/#/chat",
      before: (backend) => configureStubSource(backend, kNoModel),
    });
    try {
      const { page } = app;
      const menu = page.getByRole("button", { name: "导航", exact: true });
      const nav = page.getByRole("navigation", { name: "主导航" });
      await page.getByRole("textbox", { name: "消息" }).waitFor();
      expect(await nav.isVisible()).toBe(false);
      await menu.click();
      await expect.poll(() => menu.getAttribute("aria-expanded")).toBe("true");
      // The focus lands on the area shown, and the area's name is there beside its icon.
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("对话");
      await app.screenshot("fit-narrow-nav-open");
      await nav.getByRole("link", { name: "媒体" }).click();
      await page.waitForURL(/#\/media$/);
      await expect.poll(() => nav.isVisible()).toBe(false);
      await menu.click();
      await expect.poll(() => nav.isVisible()).toBe(true);
      await page.keyboard.press("Escape");
      await expect.poll(() => nav.isVisible()).toBe(false);
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("导航");

      await menu.click();
      await nav.getByRole("link", { name: "对话" }).click();
      const toggle = page.getByRole("button", { name: "对话列表" });
      await toggle.waitFor();
      expect(await page.getByRole("button", { name: "新对话", exact: true }).isVisible()).toBe(false);
      await toggle.click();
      await expect.poll(() => toggle.getAttribute("aria-expanded")).toBe("true");
      await app.screenshot("fit-narrow-sessions-open");
      await page.getByRole("button", { name: "新对话", exact: true }).click();
      await expect.poll(() => toggle.getAttribute("aria-expanded")).toBe("false");
      await toggle.click();
      await page.getByRole("searchbox").focus();
      await page.keyboard.press("Escape");
      await expect.poll(() => toggle.getAttribute("aria-expanded")).toBe("false");
    } finally {
      await app.close();
    }
  });
});
