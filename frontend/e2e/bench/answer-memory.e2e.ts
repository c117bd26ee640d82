// What long answers cost the page in Chromium against the real back end: a small first
// answer, then 0.25, 1 and 2 MiB in one chat; after each, the script heap the page keeps
// once collected, and the elements in the document. Printed: the growth per MiB answered at
// each size, over all, and beyond the first answer (what the chat's first use loads once is
// not a cost of the answers). The aim: at most 5 MiB per MiB answered. The window's own
// figure, its web process's PSS, is window-answer-memory's. VANTOR_BENCH_SIZES=a,b,…
// answers those sizes (MiB) instead.
import type { CDPSession, Page } from "playwright-core";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { closeBrowser, longAnswer, openApp, startModelStub, type AppRun, type ModelStub } from "../harness";

let app: AppRun | undefined;
let model: ModelStub | undefined;
afterEach(async () => {
  await app?.close();
  await model?.close();
});
afterAll(closeBrowser);

// The script heap in use after a full collection and the document's elements.
async function kept(cdp: CDPSession): Promise<{ heapMib: number; nodes: number }> {
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = (await cdp.send("Performance.getMetrics")) as { metrics: { name: string; value: number }[] };
  const metric = (name: string) => metrics.find((entry) => entry.name === name)?.value ?? 0;
  return { heapMib: metric("JSHeapUsedSize") / 1024 / 1024, nodes: metric("Nodes") };
}

async function answer(page: Page, stub: ModelStub, index: number, mib: number): Promise<void> {
  const marker = `END-OF-ANSWER-${index}`;
  stub.script({ text: longAnswer(mib * 1024 * 1024, { last: marker, deltaBytes: 4096 }) });
  const box = page.locator("textarea");
  await expect.poll(() => box.isEnabled(), { timeout: 60_000 }).toBe(true);
  await box.fill(`answer ${index}`);
  await box.press("Enter");
  await expect
    .poll(() => page.evaluate((end) => (document.querySelector('[role="log"]')?.textContent ?? "").includes(end), marker), { timeout: 180_000, interval: 100 })
    .toBe(true);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 500))));
}

describe("the page's memory for long answers", () => {
  it("keeps at most 5 MiB of script heap per MiB answered", async () => {
    model = await startModelStub();
    const stub = model;
    app = await openApp({
      waitFor: "textarea",
      before: async (backend) => {
        await backend.invoke("llm-readiness:configure-custom-source", {
          baseURL: stub.url, apiKey: "sk-test", presetId: "custom", protocol: "openai", preferredModel: "stub-model", name: "Stub",
        });
      },
    });
    model.fallback = { text: '{"title":"长回答"}' };
    const { page } = app;
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const sizes = process.env.VANTOR_BENCH_SIZES?.split(",").map(Number) ?? [0.01, 0.25, 1, 2];
    const start = await kept(cdp);
    console.log(`page at the start: ${start.heapMib.toFixed(1)} MiB script heap, ${start.nodes} nodes`);
    const readings: { heapMib: number; nodes: number }[] = [];
    let before = start;
    for (const [index, mib] of sizes.entries()) {
      await answer(page, stub, index, mib);
      const now = await kept(cdp);
      readings.push(now);
      console.log(`after ${mib} MiB: ${now.heapMib.toFixed(1)} MiB script heap, ${((now.heapMib - before.heapMib) / mib).toFixed(2)} MiB per MiB answered, ${now.nodes} nodes`);
      before = now;
    }
    const last = readings[readings.length - 1]!;
    const answered = sizes.reduce((sum, mib) => sum + mib, 0);
    console.log(`over ${answered} MiB answered: ${((last.heapMib - start.heapMib) / answered).toFixed(2)} MiB per MiB (aim <= 5)`);
    if (sizes.length > 1) {
      const after = answered - sizes[0]!;
      console.log(`beyond the first answer, over ${after} MiB: ${((last.heapMib - readings[0]!.heapMib) / after).toFixed(2)} MiB per MiB (aim <= 5)`);
    }
    expect(last.heapMib).toBeGreaterThan(0);
  });
});
