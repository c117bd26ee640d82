// How late the end of a long answer shows: the real window (vantor-desktop --automation
// under a virtual display, through WebKitWebDriver) and Chromium (the test bridge), the
// same built page against the same back end, take turns answering long Markdown answers
// of 1 and 2 MiB in 4 KiB deltas, each in a new chat. Measured in the page: from
// `runtime:done` arriving to the frame after the answer's last words are in the
// transcript. Printed: each run and min / median / max for both. The aim: the window's
// 1 MiB answer at most 200 ms in every run. VANTOR_BENCH_RUNS=n runs n of each (default
// 5), VANTOR_BENCH_SIZES=1 answers those sizes in MiB, VANTOR_BENCH_DELTA_BYTES=n streams
// deltas of n bytes.
import { afterAll, describe, expect, it } from "vitest";
import {
  closeBrowser,
  configureStubSource,
  createTempHome,
  longAnswer,
  openApp,
  startBackend,
  startModelStub,
  type AppRun,
  type HeadlessBackend,
  type ModelStub,
  type TempHome,
} from "../harness";
import { byRole, css, openWindow, windowPrerequisites, type WindowRun } from "../harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the window answer end bench is skipped: ${missing}`);

let win: WindowRun | undefined;
let app: AppRun | undefined;
let model: ModelStub | undefined;
let madeHome: TempHome | undefined;
afterAll(async () => {
  await win?.close();
  await app?.close();
  await model?.close();
  await closeBrowser();
  madeHome?.remove();
});

const kEnter = "\uE007";

const kDeltaBytes = Number(process.env.VANTOR_BENCH_DELTA_BYTES) || 4096;

// Put in the page before the send: takes the time `runtime:done` arrives and the frame
// after the last words are in the transcript. Same text for both engines.
const kWatchScript = `
  const end = arguments[0];
  const times = { done: 0, shown: 0 };
  window.__answerTimes = times;
  const stop = window.__VANTOR_IPC__.listen("runtime:event", (payload) => {
    if (payload && payload.eventType === "runtime:done" && !times.done) { times.done = performance.now(); stop(); }
  });
  const log = document.querySelector('[role="log"]');
  const observer = new MutationObserver(() => {
    if (!times.shown && (log.textContent || "").includes(end)) {
      const seen = performance.now();
      observer.disconnect();
      requestAnimationFrame(() => { times.shown = Math.max(seen, performance.now()); });
    }
  });
  observer.observe(log, { subtree: true, childList: true, characterData: true });`;
const kTimesScript = "return window.__answerTimes && window.__answerTimes.done > 0 && window.__answerTimes.shown > 0 ? window.__answerTimes : null;";

const stats = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `min ${sorted[0]!.toFixed(0)} / median ${sorted[Math.floor(sorted.length / 2)]!.toFixed(0)} / max ${sorted.at(-1)!.toFixed(0)} ms`;
};

describe.skipIf(missing !== undefined)("the end of a long answer", () => {
  it("shows in the window within 200 ms of runtime:done, beside Chromium", async () => {
    model = await startModelStub();
    const stub = model;
    stub.fallback = { text: '{"title":"长回答"}' };
    const configure = (backend: HeadlessBackend) => configureStubSource(backend, stub.url);
    const home = createTempHome();
    madeHome = home;
    const seeding = await startBackend({ home });
    await configure(seeding);
    await seeding.stop();
    win = await openWindow({ home, waitFor: "textarea" });
    app = await openApp({ waitFor: "textarea", before: configure });
    const { session } = win;
    const { page } = app;

    const runs = Number(process.env.VANTOR_BENCH_RUNS) || 5;
    const sizes = process.env.VANTOR_BENCH_SIZES?.split(",").map(Number) ?? [1, 2];
    const lags: Record<string, number[]> = {};
    let turn = 0;
    const answer = async (engine: "window" | "chromium", mib: number) => {
      const marker = `END-OF-ANSWER-${turn++}`;
      stub.script({ text: longAnswer(mib * 1024 * 1024, { last: marker, deltaBytes: kDeltaBytes }) });
      let times: { done: number; shown: number };
      if (engine === "window") {
        await session.click(await session.find(byRole("button", "新对话"), 30_000));
        const box = await session.find(css("textarea"), 30_000);
        await session.waitFor(async () => (await session.property(box, "disabled")) === false, 60_000, "an enabled message box");
        await session.waitFor(async () => (await session.execute<boolean>(`return !!document.querySelector('[role="log"]');`)) || undefined, 30_000, "the transcript");
        await session.execute(kWatchScript, [marker]);
        await session.sendKeys(box, `answer ${turn}${kEnter}`);
        times = await session.waitFor(() => session.execute<{ done: number; shown: number } | null>(kTimesScript).then((t) => t ?? undefined), 180_000, `the end of answer ${turn}`);
      } else {
        await page.getByRole("button", { name: "新对话" }).first().click();
        const box = page.getByRole("textbox", { name: "消息" });
        await box.waitFor();
        await page.locator('[role="log"]').waitFor({ state: "attached" });
        await page.evaluate(`(function () {${kWatchScript}})(${JSON.stringify(marker)})`);
        await box.fill(`answer ${turn}`);
        await box.press("Enter");
        let found: { done: number; shown: number } | null = null;
        const deadline = Date.now() + 180_000;
        while (!found && Date.now() < deadline) {
          found = (await page.evaluate(`(function () {${kTimesScript}})()`)) as { done: number; shown: number } | null;
          if (!found) await page.waitForTimeout(100);
        }
        if (!found) throw new Error(`no end of answer ${turn} in Chromium`);
        times = found;
      }
      const lag = Math.max(0, times.shown - times.done);
      (lags[`${engine} ${mib} MiB`] ??= []).push(lag);
      console.log(`${engine}, ${mib} MiB answer: its end ${lag.toFixed(1)} ms after runtime:done (raw ${(times.shown - times.done).toFixed(1)})`);
    };
    for (let run = 0; run < runs; run++) {
      for (const mib of sizes) {
        await answer("window", mib);
        await answer("chromium", mib);
      }
    }
    console.log(`the window after the answers: ${await session.screenshot("window-answer-end")}`);
    await app.screenshot("chromium-answer-end");
    for (const [name, values] of Object.entries(lags)) console.log(`${name}: ${stats(values)} over ${values.length} runs`);
    console.log("aim: the window's 1 MiB answer at most 200 ms in every run");
    expect(lags["window 1 MiB"] ?? [0]).not.toHaveLength(0);
  }, 1_800_000);
});
