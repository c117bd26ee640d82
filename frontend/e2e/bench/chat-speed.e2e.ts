// How fast the chat screen is on a large store and a long answer, in Chromium against the
// real back end. The aims: 2,000 sessions drawn within 100 ms of the list's answer and
// scrolled with no main-thread task over 50 ms; a 1 MiB answer streamed with no task over
// 50 ms and its last text on screen within 200 ms of `runtime:done`; a long stored
// transcript drawn only where it is seen and scrolled without long tasks. Each figure is
// printed.
import { afterAll, afterEach, describe, expect, it } from "vitest";
import {
  closeBrowser,
  openApp,
  settle,
  startModelStub,
  takeLongTasks,
  watchLongTasks,
  type AppRun,
  type ModelStub,
} from "../harness";

let app: AppRun | undefined;
let model: ModelStub | undefined;

afterEach(async () => {
  await app?.close();
  await model?.close();
  app = undefined;
  model = undefined;
});
afterAll(closeBrowser);

describe("chat speed", () => {
  it("draws 2,000 sessions within 100 ms of their answer and scrolls them without long tasks", async () => {
    model = await startModelStub();
    const stub = model;
    app = await openApp({
      waitFor: "textarea",
      before: async (backend) => {
        await backend.invoke("llm-readiness:configure-custom-source", {
          baseURL: stub.url,
          apiKey: "sk-test",
          presetId: "custom",
          protocol: "openai",
          preferredModel: "stub-model",
          name: "Stub",
        });
        await Promise.all(Array.from({ length: 2000 }, (_, i) => backend.invoke("chat:create-session", `Session number ${i}`)));
      },
    });
    const { page } = app;
    const rows = page.getByRole("list", { name: "对话", exact: true }).getByRole("listitem");
    await expect.poll(() => page.getByRole("button", { name: /^对话（2000）$/ }).count(), { timeout: 30_000 }).toBe(1);
    await expect.poll(() => rows.count()).toBeGreaterThan(5);
    // The page measures from the list's answer to the frame after the rows were drawn.
    await expect
      .poll(() => page.evaluate(() => performance.getEntriesByName("chat:session-list-render").length), { timeout: 10_000 })
      .toBeGreaterThan(0);
    const render = await page.evaluate(() => performance.getEntriesByName("chat:session-list-render")[0]!.duration);
    const drawn = await rows.count();
    console.log(`session list: 2000 sessions, ${drawn} rows in the DOM, drawn ${render.toFixed(1)} ms after the answer`);
    expect(drawn).toBeLessThan(100);
    expect(render).toBeLessThanOrEqual(100);

    await settle(page);
    await watchLongTasks(page);
    const list = page.locator(".session-list");
    await list.hover();
    const started = Date.now();
    for (let step = 0; step < 60; step++) {
      await page.mouse.wheel(0, 1500);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    }
    // The last of the 2,000 rows is drawn at the end of the scroll.
    await expect.poll(() => list.locator('li[data-list-index="1999"]').count(), { timeout: 10_000 }).toBe(1);
    await settle(page);
    const tasks = await takeLongTasks(page);
    console.log(`session list scroll: 60 wheel steps to the end in ${Date.now() - started} ms, long tasks ${JSON.stringify(tasks)}`);
    expect(tasks.filter((ms) => ms > 50)).toEqual([]);
  });

  it("streams a 1 MiB answer without long tasks and shows its end within 200 ms of runtime:done", async () => {
    model = await startModelStub();
    const stub = model;
    app = await openApp({
      waitFor: "textarea",
      before: async (backend) => {
        await backend.invoke("llm-readiness:configure-custom-source", {
          baseURL: stub.url,
          apiKey: "sk-test",
          presetId: "custom",
          protocol: "openai",
          preferredModel: "stub-model",
          name: "Stub",
        });
      },
    });
    model.fallback = { text: '{"title":"长回答"}' };
    const { page } = app;
    const marker = "END-OF-THE-LONG-ANSWER";
    // Markdown of the usual kinds, 4 KiB a delta: paragraphs with emphasis and code, lists,
    // and fenced code every few pieces.
    const paragraph = "A line of the answer with **bold**, `code` and a [link](https://example.com/page). ".repeat(6) + "\n\n";
    const list = "- first point of a list\n- second point with *emphasis*\n- third point\n\n";
    const code = "```js\nfunction add(a, b) {\n  return a + b;\n}\n```\n\n";
    const pieces: string[] = [];
    let size = 0;
    let piece = "";
    for (let i = 0; size < 1024 * 1024; i++) {
      const block = i % 9 === 0 ? code : i % 5 === 0 ? list : paragraph;
      piece += block;
      if (piece.length >= 4096) {
        pieces.push(piece);
        size += piece.length;
        piece = "";
      }
    }
    pieces.push(`${piece}The last words of the answer: ${marker}`);
    model.script({ text: pieces });

    await settle(page);
    await watchLongTasks(page);
    // The test listens on the bridge for the end of the turn and watches the transcript
    // for the last words; both times are taken in the page.
    await page.evaluate((end) => {
      const times = { done: 0, shown: 0 };
      (window as unknown as { __times: typeof times }).__times = times;
      window.__VANTOR_IPC__!.listen("runtime:event", (payload) => {
        if ((payload as { eventType?: string }).eventType === "runtime:done" && !times.done) times.done = performance.now();
      });
      const log = document.querySelector('[role="log"]')!;
      const observer = new MutationObserver(() => {
        if (!times.shown && (log.textContent ?? "").includes(end)) {
          const seen = performance.now();
          requestAnimationFrame(() => {
            times.shown = Math.max(seen, performance.now());
          });
          observer.disconnect();
        }
      });
      observer.observe(log, { subtree: true, childList: true, characterData: true });
    }, marker);
    const box = page.getByRole("textbox", { name: "消息" });
    await box.fill("write me a very long answer");
    const sent = Date.now();
    await box.press("Enter");
    const timesOf = () => page.evaluate(() => (window as unknown as { __times: { done: number; shown: number } }).__times);
    await expect.poll(async () => { const t = await timesOf(); return t.done > 0 && t.shown > 0; }, { timeout: 120_000 }).toBe(true);
    const times = await timesOf();
    await settle(page);
    const tasks = await takeLongTasks(page);
    const lag = Math.max(0, times.shown - times.done);
    console.log(
      `1 MiB answer: ${pieces.length} deltas, turn over ${Date.now() - sent} ms after sending, end on screen ${lag.toFixed(
        1,
      )} ms after runtime:done (${(times.shown - times.done).toFixed(1)} ms raw), long tasks ${JSON.stringify(tasks)}`,
    );
    expect(lag).toBeLessThanOrEqual(200);
    expect(tasks.filter((ms) => ms > 50)).toEqual([]);
    await app.screenshot("chat-long-answer");
    expect(app.problems()).toEqual([]);
  });

  it("opens a session of 300 messages with only the rows in view drawn, and scrolls it without long tasks", async () => {
    model = await startModelStub();
    const stub = model;
    const turns = 150;
    model.fallback = { text: "A stored answer with **some** Markdown, a `code` span and a list:\n\n- one\n- two\n" };
    app = await openApp({
      waitFor: "textarea",
      before: async (backend) => {
        await backend.invoke("llm-readiness:configure-custom-source", {
          baseURL: stub.url,
          apiKey: "sk-test",
          presetId: "custom",
          protocol: "openai",
          preferredModel: "stub-model",
          name: "Stub",
        });
        const session = (await backend.invoke("chat:create-session", "Long history")) as { id: string };
        for (let i = 0; i < turns; i++) {
          const done = backend.waitForEvent("runtime:event", (payload) => (payload as { eventType?: string }).eventType === "runtime:done");
          await backend.send("chat:send-message", { sessionId: session.id, message: `Question number ${i}` });
          await done;
        }
      },
    });
    const { page } = app;
    await settle(page);
    await watchLongTasks(page);
    const started = Date.now();
    await page.getByRole("list", { name: "对话", exact: true }).getByRole("button", { name: /Long history/ }).click();
    const log = page.getByRole("log", { name: "对话内容" });
    await expect.poll(() => log.textContent(), { timeout: 30_000 }).toContain(`Question number ${turns - 1}`);
    const opened = Date.now() - started;
    const drawn = await log.locator(".transcript-row").count();
    await log.hover();
    for (let step = 0; step < 40; step++) {
      await page.mouse.wheel(0, -2500);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    }
    await expect.poll(() => log.textContent(), { timeout: 10_000 }).toContain("Question number 0");
    await settle(page);
    const tasks = await takeLongTasks(page);
    console.log(`transcript: ${turns * 2} messages, ${drawn} rows in the DOM, last message on screen ${opened} ms after the click, scrolled to the top with long tasks ${JSON.stringify(tasks)}`);
    expect(drawn).toBeLessThan(40);
    expect(tasks.filter((ms) => ms > 50)).toEqual([]);
  });
});
