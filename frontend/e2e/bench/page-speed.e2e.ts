// How soon the page shows the end of a long answer, in the real window (WebKitGTK) and in
// Chromium on the same page and back end, alternated run by run; and the main-thread
// tasks of a page load in Chromium. A bench, not a timed test: it prints min / median /
// max of 5 runs of each and checks only that every run got to its end.
//
// The load's tasks are read from Chromium's trace, so the longest is known even under
// 50 ms, with the time its thread actually ran beside it (a busy machine stretches a task
// by the time the thread waits for a core).
//
//   npm run test:e2e -- e2e/bench/page-speed.e2e.ts
//   VANTOR_BENCH_TRACE=1 …       also prints the window's timeline around each turn's end,
//                                and each load's longest tasks with their sampled functions
//                                (a bundle built with --minify false names them)
//   VANTOR_BENCH_LOADS=n          page loads to time (10)
//   VANTOR_BENCH_RUNS=n           long answers in each engine (5)
//   VANTOR_BENCH_FRESH_WINDOWS=1  each window answer in a new window (its first answer)
//   VANTOR_BENCH_BEFORE_DIST=dir  also loads the bundle in dir, alternated with this one
import { afterAll, describe, expect, it } from "vitest";
import { closeBrowser, configureStubSource, createTempHome, longAnswer, openApp, startBackend, startModelStub, type ModelStub } from "../harness";
import { describeTask, longestTasks, startMainThreadTrace, stopMainThreadTrace, taskTree } from "../harness/main-thread-trace";
import { css, openWindow, windowPrerequisites } from "../harness/webdriver";

const kRuns = Number(process.env.VANTOR_BENCH_RUNS) || 5;
// Each window run in a window of its own: every answer is the first one a new window shows.
const kFreshWindows = !!process.env.VANTOR_BENCH_FRESH_WINDOWS;
const kLoads = Number(process.env.VANTOR_BENCH_LOADS) || 10;
const kMarker = "END-OF-THE-LONG-ANSWER";

afterAll(closeBrowser);

function spread(samples: number[]): string {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  return `min ${sorted[0]!.toFixed(0)} / median ${at(0.5).toFixed(0)} / max ${sorted.at(-1)!.toFixed(0)} ms (runs ${samples.map((s) => s.toFixed(0)).join(", ")})`;
}


// Run in the page (either engine): notes when `runtime:done` arrives on the bridge and
// the first frame after the transcript holds the marker, both by the page's clock.
function watchAnswerEnd(end: string): void {
  const times = { done: 0, shown: 0 };
  (window as unknown as { __answerTimes: typeof times }).__answerTimes = times;
  window.__VANTOR_IPC__!.listen("runtime:event", (payload) => {
    if ((payload as { eventType?: string }).eventType === "runtime:done" && !times.done) times.done = performance.now();
  });
  const log = document.querySelector('[role="log"]')!;
  const observer = new MutationObserver(() => {
    if (times.shown || !(log.textContent ?? "").includes(end)) return;
    const seen = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => {
      times.shown = Math.max(seen, performance.now());
    });
  });
  observer.observe(log, { subtree: true, childList: true, characterData: true });
  // The timeline the breakdown is read from: the events of the turn's end with their
  // sizes, every animation frame, and a 4 ms timer that runs only while the page is idle.
  const trace: string[] = [];
  (window as unknown as { __answerTrace: string[] }).__answerTrace = trace;
  const at = () => performance.now().toFixed(0);
  document.addEventListener("vantor-ipc-event", (event) => {
    const detail = String((event as CustomEvent).detail);
    if (detail.length > 10_000 || !/response-chunk|text-delta/.test(detail)) trace.push(`${at()} event ${detail.length} B ${detail.slice(0, 60)}`);
  });
  const tick = () => {
    if (times.done) trace.push(`${at()} idle`);
    if (!times.shown || performance.now() - times.shown < 50) setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  const frame = () => {
    trace.push(`${at()} frame`);
    if (!times.shown || performance.now() - times.shown < 100) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
const kWatchScript = `(${watchAnswerEnd.toString()})(arguments[0]);`;
const kTimesScript = "return window.__answerTimes;";

async function until(check: () => Promise<boolean>, timeoutMs: number, what: string): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`waited ${timeoutMs} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

type Times = { done: number; shown: number } | undefined;

describe("page speed", () => {
  it("shows a 1 MiB answer's last words soon after runtime:done, real window and Chromium alternated", async () => {
    const missing = windowPrerequisites();
    if (missing) console.log(`the real window is left out: ${missing}`);
    const model: ModelStub = await startModelStub();
    // The automatic title is asked without streaming; the answers are streamed.
    model.unstreamed = { text: '{"title":"长回答"}' };
    const pieces = longAnswer(1024 * 1024, { last: kMarker });
    const home = createTempHome();
    const setup = await startBackend({ home });
    await configureStubSource(setup, model.url);
    await setup.stop();
    const app = await openApp({ waitFor: "textarea", before: (backend) => configureStubSource(backend, model.url) });
    let win = missing ? undefined : await openWindow({ home });
    const lags = { window: [] as number[], chromium: [] as number[] };
    try {
      for (let run = 0; run < kRuns; run++) {
        // Chromium: a new chat each run, the answer written by the page's own composer.
        {
          const { page } = app;
          await page.getByRole("button", { name: "新对话" }).first().click();
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300))));
          await page.evaluate(watchAnswerEnd, kMarker);
          model.script({ text: pieces });
          const box = page.getByRole("textbox", { name: "消息" });
          await box.fill(`write me a very long answer ${run}`);
          await box.press("Enter");
          const times = () => page.evaluate(() => (window as unknown as { __answerTimes: Times }).__answerTimes);
          await until(async () => { const t = await times(); return !!t && t.done > 0 && t.shown > 0; }, 120_000, "the answer's end in Chromium");
          const t = (await times())!;
          lags.chromium.push(Math.max(0, t.shown - t.done));
        }
        if (win) {
          if (kFreshWindows && run > 0) {
            await win.close();
            win = await openWindow({ home });
          }
          const { session } = win;
          await session.click(await session.findByRole("button", "新对话", 60_000));
          await session.execute(kWatchScript, [kMarker]);
          model.script({ text: pieces });
          const box = await session.find(css("main textarea"), 30_000);
          await session.waitFor(async () => (await session.property(box, "disabled")) === false, 30_000, "an enabled message box");
          await session.sendKeys(box, `write me a very long answer ${run}\uE007`);
          await until(async () => { const t = await session.execute<Times>(kTimesScript); return !!t && t.done > 0 && t.shown > 0; }, 120_000, "the answer's end in the window");
          const t = (await session.execute<Times>(kTimesScript))!;
          lags.window.push(Math.max(0, t.shown - t.done));
          if (process.env.VANTOR_BENCH_TRACE) {
            const trace = await session.execute<string[]>("return window.__answerTrace;");
            const from = t.done - 200;
            console.log(`window run ${run}: runtime:done at ${t.done.toFixed(0)}, shown at ${t.shown.toFixed(0)}\n  ${trace.filter((line) => Number(line.split(" ")[0]) >= from).join("\n  ")}`);
          }
        }
      }
      if (win) await win.session.screenshot("bench-window-long-answer");
    } finally {
      await win?.close();
      await app.close();
      await model.close();
      home.remove();
    }
    console.log(`1 MiB answer, last words after runtime:done (aim: at most 200 ms in every run)${kFreshWindows ? ", each window run in a new window" : ""}`);
    if (lags.window.length) console.log(`  real window: ${spread(lags.window)}`);
    console.log(`  Chromium:    ${spread(lags.chromium)}`);
    expect(lags.chromium).toHaveLength(kRuns);
  });

  it("loads the page with no main-thread task over 50 ms in Chromium", async () => {
    const before = process.env.VANTOR_BENCH_BEFORE_DIST;
    const seed = (backend: Parameters<typeof configureStubSource>[0]) => configureStubSource(backend, "http://127.0.0.1:9/v1");
    const sides = [{ name: "this bundle", app: await openApp({ before: seed }) }];
    if (before) sides.push({ name: `the bundle in ${before}`, app: await openApp({ before: seed, dist: before }) });
    // The longest task of each load from the browser's trace (every task, not only those
    // over 50 ms), and what it was made of.
    const longest = new Map<string, number[]>(sides.map((side) => [side.name, []]));
    const longestCpu = new Map<string, number[]>(sides.map((side) => [side.name, []]));
    const parts = new Map<string, string[]>(sides.map((side) => [side.name, []]));
    try {
      for (let run = 0; run < kLoads; run++) {
        for (const side of sides) {
          // A new context each time: nothing cached from the run before.
          const context = await side.app.browser.newContext({ viewport: { width: 1200, height: 860 } });
          const page = await context.newPage();
          await startMainThreadTrace(side.app.browser, page, { stacks: !!process.env.VANTOR_BENCH_TRACE });
          await page.goto(`${side.app.url}/`, { waitUntil: "load" });
          await page.locator("main textarea").waitFor({ timeout: 30_000 });
          // The load's idle work (the Markdown warm-up) is over well within this.
          await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 3000)));
          const tasks = await stopMainThreadTrace(side.app.browser, side.app.url);
          const top = longestTasks(tasks, 3);
          longest.get(side.name)!.push(top[0]?.ms ?? 0);
          longestCpu.get(side.name)!.push(Math.max(0, ...tasks.map((task) => task.cpuMs)));
          parts.get(side.name)!.push(top.map((task) => describeTask(task, 3)).join("\n      "));
          if (process.env.VANTOR_BENCH_TRACE) {
            for (const task of top) console.log(`${side.name}, load ${run}: ${describeTask(task)}\n${taskTree(task)}`);
          }
          await context.close();
        }
      }
    } finally {
      for (const side of sides) await side.app.close();
    }
    console.log(`page load in Chromium, the longest main-thread task of each of ${kLoads} loads (aim: none over 50 ms)`);
    for (const side of sides) {
      console.log(`  ${side.name}: ${spread(longest.get(side.name)!)}`);
      console.log(`    the most CPU time one task took: ${spread(longestCpu.get(side.name)!)}`);
      console.log(`    the three longest tasks of each load:\n    ${parts.get(side.name)!.join("\n    ")}`);
    }
    expect(longest.get("this bundle")).toHaveLength(kLoads);
  });
});
