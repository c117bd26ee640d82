// The home screen in the real desktop window (vantor-desktop --automation under a virtual
// display, driven through WebKitWebDriver) while it stays open: material and a scheduled
// task added by another writer of the same program join its cards, with no reload and
// no other screen in between.
import { describe, expect, it } from "vitest";
import { configureStubSource, createTempHome, startBackend, windowSuite } from "./harness";
import { kLater } from "./harness/loop-seed";
import { css, openWindow, xpath, xpathLiteral, type WebDriverSession, type WindowRun } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window home test");

const card = (name: string) => xpath(`//section[@aria-label=${xpathLiteral(name)}]`);

// A channel call made in the window's own program, from beside the screen rather than by
// it: what the browser plug-in, the local listener or a Kestrix run do.
function aside(session: WebDriverSession, calls: { channel: string; payload: unknown; keep?: Record<string, string> }[]): Promise<unknown> {
  return session.execute(
    `const calls = arguments[0];
     return (async () => {
       const kept = {};
       for (const call of calls) {
         const payload = JSON.parse(JSON.stringify(call.payload), (key, value) => (typeof value === "string" && value.startsWith("@") ? kept[value.slice(1)] : value));
         const answer = await window.__VANTOR_IPC__.invoke("ipc_invoke", { channel: call.channel, payload });
         for (const [name, key] of Object.entries(call.keep ?? {})) kept[name] = answer[key];
       }
       return true;
     })();`,
    [calls],
  );
}

async function step(win: WindowRun, what: string, steps: () => Promise<void>): Promise<void> {
  try {
    await steps();
  } catch (error) {
    await win.session.screenshot(`window-home-failed-${what}`).catch(() => "");
    throw new Error(`${what}: ${String(error)}\n${win.log()}`);
  }
}

describe.skipIf(missing !== undefined)("the home screen in the window", () => {
  it("opened on an empty library, lists the material and the schedule added meanwhile", async () => {
    const home = (held.home = createTempHome());
    const setup = await startBackend({ home });
    // Set up, so the window opens on its screens; the source's address is never called.
    await configureStubSource(setup, "http://127.0.0.1:9/v1");
    await setup.stop();
    const win = (held.win = await openWindow({ home, waitFor: null }));
    const { session } = win;
    const holds = async (name: string, text: string) =>
      session.waitFor(async () => (await session.text(await session.findOne(card(name)))).includes(text), 30_000, `${text} on ${name}`);

    await step(win, "empty", async () => {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="工作台"]'), 60_000));
      await session.waitFor(async () => (await session.findAll(css(".home-start__steps > li"))).length === 3, 30_000, "the three first steps");
      // Set on the page shown now: a reload would lose it.
      await session.execute("window.homeMark = 1; return true;");
    });

    await step(win, "material", async () => {
      await aside(session, [
        { channel: "knowledge:ingest-entry", payload: { kind: "text-note", source: { appId: "manual" }, content: { title: kLater.material, text: "窗边的位置。" } } },
      ]);
      await holds("最近的素材", kLater.material);
    });

    await step(win, "schedule", async () => {
      const intent = { name: kLater.task, prompt: `${kLater.task}的内容`, mode: "interval", intervalMinutes: 600, creatorMode: "ui-manual" };
      await aside(session, [
        { channel: "kestrix:task-preview", payload: { intent }, keep: { token: "previewToken" } },
        { channel: "kestrix:task-create", payload: { intent, previewToken: "@token" }, keep: { draft: "draftId" } },
        { channel: "kestrix:task-confirm", payload: { draftId: "@draft", confirm: true } },
      ]);
      await holds("接下来发布", kLater.task);
      expect(await session.text(await session.findOne(card("在写的稿件")))).toContain("还没有稿件");
    });

    expect(await session.execute<number | undefined>("return window.homeMark;")).toBe(1);
    expect(await session.execute<string>("return location.hash;")).toBe("#/home");
    const shot = await session.screenshot("window-home-kept-current");
    console.log(`the home screen kept current in the real window: ${shot}`);
  });
});
