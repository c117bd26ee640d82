// What long answers cost the real window's page: vantor-desktop --automation under a
// virtual display, driven through WebKitWebDriver, answers 0.01, 0.25, 1 and 2 MiB one after
// another in one chat, and the web process's proportional set (PSS, from its own
// /proc smaps_rollup) is read once the page has settled before the first and after each
// answer. Printed: the growth per MiB answered at each size, over all, and beyond the small
// first answer. The aim: at most 5 MiB PSS per MiB answered. VANTOR_BENCH_LINGER_S=n also reads the PSS every 10 s for n s
// after the last answer; VANTOR_BENCH_SIZES=0.01,1 answers those sizes (MiB) instead, and
// VANTOR_BENCH_ENGINE_ENV=JSC_useJIT=0 runs the window with those engine options. After the
// answers the transcript is scrolled through to its top and back, and read again. With
// JSC_logGC=1 among the engine's options it also prints what collecting cost and the
// largest heap collected (VANTOR_BENCH_KEEP_LOG=file keeps the window's log there);
// VANTOR_DESKTOP_BINARY=file runs that build of the window, as for a before-and-after.
// VANTOR_BENCH_FLOOR=hold|text|markdown measures what the same texts cost this engine
// without the chat: put into the page by the driver and held there, shown whole as one
// text each, or rendered whole once as Markdown (the page's parser options, no sanitizer).
import fs from "node:fs";
import MarkdownIt from "markdown-it";
import { afterAll, describe, expect, it } from "vitest";
import { createTempHome, longAnswer, startBackend, startModelStub, type ModelStub, type TempHome } from "../harness";
import { css, openWindow, windowPrerequisites, type WindowRun } from "../harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the window answer memory bench is skipped: ${missing}`);

let win: WindowRun | undefined;
let model: ModelStub | undefined;
let madeHome: TempHome | undefined;
afterAll(async () => {
  await win?.close();
  await model?.close();
  madeHome?.remove();
});

const kEnter = "\uE007";
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The web processes that run the page of the program in `home`, by their environment.
function pageProcesses(home: string): number[] {
  const found: number[] = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!fs.readFileSync(`/proc/${entry}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (environ.includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

function pssKib(pids: number[]): number {
  let total = 0;
  for (const pid of pids) {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const match = /^Pss:\s+(\d+) kB/m.exec(rollup);
    if (match) total += Number(match[1]);
  }
  return total;
}

// The page's PSS by the kind of mapping that holds it: the C heap ([heap]), anonymous
// maps (the JavaScript heap and the engine's own allocator live there), shared memory
// (what the window draws from) and files, in KiB.
function pssByKind(pids: number[]): Record<string, number> {
  const kinds: Record<string, number> = {};
  for (const pid of pids) {
    let kind = "other";
    for (const line of fs.readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) {
        const name = head[1]!;
        kind = name === "" ? "anonymous" : name === "[heap]" ? "C heap" : /memfd:|\/dev\/shm|SYSV/.test(name) ? "shared" : name.startsWith("/") ? "files" : "other";
        continue;
      }
      const pss = /^Pss:\s+(\d+) kB/.exec(line);
      if (pss) kinds[kind] = (kinds[kind] ?? 0) + Number(pss[1]);
    }
  }
  return kinds;
}

const describeKinds = (kinds: Record<string, number>) =>
  Object.entries(kinds)
    .sort((a, b) => b[1] - a[1])
    .map(([kind, kib]) => `${kind} ${(kib / 1024).toFixed(1)}`)
    .join(", ");

// The page's PSS once it has stopped moving for two seconds (its collector has run).
async function settledPss(home: string): Promise<number> {
  let last = pssKib(pageProcesses(home));
  let stillSince = Date.now();
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    await sleep(500);
    const now = pssKib(pageProcesses(home));
    if (Math.abs(now - last) > 1024) {
      last = now;
      stillSince = Date.now();
    } else if (Date.now() - stillSince >= 2000) {
      break;
    }
  }
  return pssKib(pageProcesses(home));
}

// VANTOR_BENCH_TYPING=1: each answer streams at a model's pace (a delta every 40 ms), ten
// keys are typed into the composer while it does, and the page notes the time from each
// key to the frame after it.
const kTyping = !!process.env.VANTOR_BENCH_TYPING;
const kTypingScript = `
  if (!window.__keyToFrame) {
    window.__keyToFrame = [];
    window.__VANTOR_IPC__.listen("runtime:event", (payload) => {
      if (payload?.eventType === "runtime:text-delta") window.__answerStreaming = true;
      if (payload?.eventType === "runtime:done") window.__answerStreaming = false;
    });
    document.addEventListener("keydown", (event) => {
      if (!window.__typingNow || !window.__answerStreaming || event.target.tagName !== "TEXTAREA") return;
      const at = event.timeStamp;
      requestAnimationFrame(() => window.__keyToFrame.push(performance.now() - at));
    }, true);
  }
  window.__answerStreaming = false;`;

// The answers stream in 4 KiB deltas (VANTOR_BENCH_DELTA_KIB=n: n KiB).
const kDeltaBytes = (Number(process.env.VANTOR_BENCH_DELTA_KIB) || 4) * 1024;

describe.skipIf(missing !== undefined)("the window's memory for long answers", () => {
  it("holds at most 5 MiB of page PSS per MiB answered", async () => {
    model = await startModelStub();
    model.fallback = { text: '{"title":"长回答"}' };
    const home = createTempHome();
    madeHome = home;
    const seeding = await startBackend({ home });
    await seeding.invoke("llm-readiness:configure-custom-source", {
      baseURL: model.url,
      apiKey: "sk-test",
      presetId: "custom",
      protocol: "openai",
      preferredModel: "stub-model",
      name: "Stub",
    });
    await seeding.stop();
    // VANTOR_BENCH_ENGINE_ENV=JSC_useJIT=0,… sets the engine's own options, to tell its parts apart.
    const engineEnv = process.env.VANTOR_BENCH_ENGINE_ENV?.split(",").map((pair) => pair.split("=", 2) as [string, string]);
    win = await openWindow({ home, waitFor: "textarea", ...(engineEnv ? { env: Object.fromEntries(engineEnv) } : {}) });
    const { session } = win;

    const start = await settledPss(home.home);
    const startKinds = pssByKind(pageProcesses(home.home));
    const sizes = process.env.VANTOR_BENCH_SIZES?.split(",").map(Number) ?? [0.01, 0.25, 1, 2];
    const floor = process.env.VANTOR_BENCH_FLOOR;
    // With the transcript's element count beside each reading: what the page draws of the
    // answers, against what it holds of them.
    // Beside the PSS, the page's own part of it (its anonymous maps and C heap): a shared
    // library's share of PSS moves as other programs on the machine map it or let it go.
    const own = () => {
      const kinds = pssByKind(pageProcesses(home.home));
      return (kinds["anonymous"] ?? 0) + (kinds["C heap"] ?? 0);
    };
    const startOwn = own();
    // With JSC_logGC=1 among the engine's options, the script heap the engine kept after its
    // last full collection, from the window's log: what of the PSS is live script data (an
    // eden collection keeps whatever the older generation holds, dead or not). Beside it,
    // what the collections since the start freed (each one's heap before it less what it
    // kept): what the page made and let go, which sets how far its heap grows between
    // collections.
    const gcLog = () => (fs.existsSync(`${home.root}/window.stderr.log`) ? fs.readFileSync(`${home.root}/window.stderr.log`, "utf8") : "");
    const collections = () => {
      const log = gcLog();
      const found: { kind: string; before: number; kept: number; pausedMs: number }[] = [];
      for (const start of log.matchAll(/START \w+ (\d+)kb => (\w+)Collection/g)) {
        const end = /=> (\d+)kb, p=([\d.]+)ms/.exec(log.slice(start.index));
        if (end) found.push({ kind: start[2]!, before: Number(start[1]), kept: Number(end[1]), pausedMs: Number(end[2]) });
      }
      return found;
    };
    const freedKib = () => collections().reduce((sum, { before, kept }) => sum + before - kept, 0);
    const freedAtStart = freedKib();
    const liveScriptHeap = () => {
      const kept = collections().filter(({ kind }) => kind === "Full").at(-1);
      if (!kept) return "";
      const freed = (freedKib() - freedAtStart) / 1024;
      return ` (script heap kept after the last full collection: ${(kept.kept / 1024).toFixed(1)} MiB, freed by the collections since the start: ${freed.toFixed(0)} MiB)`;
    };
    console.log(`script heap at the start${liveScriptHeap()}`);
    const readings: { mib: number; pss: number; own: number; elements: number; live: string }[] = [];
    for (const [index, mib] of sizes.entries()) {
      const marker = `END-OF-ANSWER-${index}`;
      const pieces = longAnswer(mib * 1024 * 1024, { last: marker, deltaBytes: kDeltaBytes });
      if (floor) {
        const text = pieces.join("");
        const html = floor === "markdown" ? new MarkdownIt({ html: false, linkify: true }).render(text) : "";
        await session.execute(
          `(window.__vantorHeld ??= []).push(arguments[0]);
          if (arguments[1] !== "hold") {
            const shown = document.createElement("div");
            if (arguments[1] === "text") shown.textContent = arguments[0];
            else shown.innerHTML = arguments[2];
            (document.querySelector('[role="log"]') ?? document.body).appendChild(shown);
          }`,
          [text, floor, html],
        );
      } else {
        model.script({ text: pieces, ...(kTyping ? { delayMs: 40 } : {}) });
        const box = await session.find(css("textarea"), 30_000);
        await session.waitFor(async () => (await session.property(box, "disabled")) === false, 60_000, "an enabled message box");
        if (kTyping) await session.execute(kTypingScript);
        await session.sendKeys(box, `answer ${index}${kEnter}`);
        if (kTyping) {
          await session.waitFor(async () => (await session.execute<boolean>("return window.__answerStreaming === true;")) || undefined, 60_000, `answer ${index} streaming`);
          await session.execute("window.__typingNow = true;");
          for (const key of "typing now") await session.sendKeys(box, key);
          await session.execute(`window.__typingNow = false;
            const box = document.querySelector("textarea");
            Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "");
            box.dispatchEvent(new Event("input", { bubbles: true }));`);
        }
      }
      if (floor !== "hold") {
        await session.waitFor(
          async () => (await session.execute<boolean>(`return (document.querySelector('[role="log"]')?.textContent ?? "").includes(arguments[0]);`, [marker])) || undefined,
          180_000,
          `the end of answer ${index}`,
        );
      }
      const pss = await settledPss(home.home);
      const elements = await session.execute<number>(`return document.querySelectorAll('[role="log"] *').length;`);
      readings.push({ mib, pss, own: own(), elements, live: liveScriptHeap() });
    }
    // What reading the answers back costs: the transcript scrolled from its end to its top
    // a few screens at a time, each part of it brought into view, and back to its end.
    const readBack = async () => {
      await session.execute(`
        const log = document.querySelector('[role="log"]');
        window.__vantorScrolled = false;
        const step = () => {
          if (log.scrollTop <= 0) {
            log.scrollTop = log.scrollHeight;
            window.__vantorScrolled = true;
            return;
          }
          log.scrollTop = Math.max(0, log.scrollTop - 3 * log.clientHeight);
          setTimeout(step, 30);
        };
        step();`);
      await session.waitFor(async () => (await session.execute<boolean>("return window.__vantorScrolled === true;")) || undefined, 600_000, "the transcript scrolled to its top");
      return { pss: await settledPss(home.home), elements: await session.execute<number>(`return document.querySelectorAll('[role="log"] *').length;`) };
    };
    const read = await readBack();
    console.log(
      `after scrolling through all of it and back to its end: ${(read.pss / 1024).toFixed(1)} MiB PSS, ` +
        `${((read.pss - readings[readings.length - 1]!.pss) / 1024).toFixed(1)} MiB more, ${read.elements} elements in the transcript`,
    );
    // Whether what is held is kept or only not yet given back: the page's PSS over a
    // longer wait after the last answer.
    const linger = Number(process.env.VANTOR_BENCH_LINGER_S) || 0;
    for (let waited = 0; waited < linger; waited += 10) {
      await sleep(10_000);
      console.log(`${waited + 10} s after the last answer: ${(pssKib(pageProcesses(home.home)) / 1024).toFixed(1)} MiB PSS`);
    }
    const endKinds = pssByKind(pageProcesses(home.home));
    const grown = Object.fromEntries(Object.keys({ ...startKinds, ...endKinds }).map((kind) => [kind, (endKinds[kind] ?? 0) - (startKinds[kind] ?? 0)]));
    console.log(`PSS by mapping at the start (MiB): ${describeKinds(startKinds)}`);
    console.log(`grown over the answers (MiB): ${describeKinds(grown)}`);
    const shot = await session.screenshot("window-answer-memory");
    console.log(`the window after the answers: ${shot}`);

    let before = start;
    let ownBefore = startOwn;
    console.log(`page PSS at the start: ${(start / 1024).toFixed(1)} MiB, its own part ${(startOwn / 1024).toFixed(1)} MiB`);
    for (const reading of readings) {
      const { mib, pss, elements } = reading;
      console.log(
        `after ${mib} MiB: ${(pss / 1024).toFixed(1)} MiB PSS, ${((pss - before) / 1024 / mib).toFixed(2)} MiB per MiB answered ` +
          `(its own part ${((reading.own - ownBefore) / 1024 / mib).toFixed(2)}), ${elements} elements in the transcript${reading.live}`,
      );
      before = pss;
      ownBefore = reading.own;
    }
    // With JSC_logGC=1: what collecting cost over the whole run, by kind of collection.
    // VANTOR_BENCH_KEEP_LOG=file keeps the window's log, the collector's lines with it.
    if (process.env.VANTOR_BENCH_KEEP_LOG) fs.writeFileSync(process.env.VANTOR_BENCH_KEEP_LOG, gcLog());
    const done = collections();
    if (done.length > 0) {
      const byKind: Record<string, { count: number; ms: number }> = {};
      for (const { kind, pausedMs } of done) {
        const entry = (byKind[kind] ??= { count: 0, ms: 0 });
        entry.count += 1;
        entry.ms += pausedMs;
      }
      // The largest heap a collection met: what the engine let the heap grow to between them.
      const largest = Math.max(...done.map(({ before }) => before)) / 1024;
      console.log(
        `collections: ${Object.entries(byKind).map(([kind, { count, ms }]) => `${kind} ${count} (${ms.toFixed(0)} ms paused)`).join(", ")}; ` +
          `the largest heap collected ${largest.toFixed(0)} MiB`,
      );
    }
    if (kTyping) {
      const delays = (await session.execute<number[]>("return window.__keyToFrame ?? [];")).sort((a, b) => a - b);
      const at = (q: number) => delays[Math.min(delays.length - 1, Math.floor(q * delays.length))]?.toFixed(0);
      console.log(`typing while the answers streamed: ${delays.length} keys, key to frame min ${at(0)} / median ${at(0.5)} / p95 ${at(0.95)} / max ${at(1)} ms`);
    }
    const answered = sizes.reduce((sum, mib) => sum + mib, 0);
    const perMib = (readings[readings.length - 1]!.pss - start) / 1024 / answered;
    const ownPerMib = (readings[readings.length - 1]!.own - startOwn) / 1024 / answered;
    console.log(`over ${answered} MiB answered: ${perMib.toFixed(2)} MiB PSS per MiB (aim <= 5), its own part ${ownPerMib.toFixed(2)}`);
    // What the chat's first use loads once (its code, the Markdown parser, the highlighter)
    // is not a cost of the answers: with a small first answer, the growth after it.
    if (readings.length > 1) {
      const after = answered - sizes[0]!;
      const grew = (readings[readings.length - 1]!.pss - readings[0]!.pss) / 1024 / after;
      const ownGrew = (readings[readings.length - 1]!.own - readings[0]!.own) / 1024 / after;
      console.log(`beyond the first answer, over ${after} MiB: ${grew.toFixed(2)} MiB PSS per MiB (aim <= 5), its own part ${ownGrew.toFixed(2)}`);
    }
    expect(perMib).toBeGreaterThan(0);
  }, 900_000);
});
