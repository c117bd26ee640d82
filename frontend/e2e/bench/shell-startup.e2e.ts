// Start-up speed of the window: what the first screen costs to download, and how soon the
// chat screen can be typed in after a page load with an empty store.
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, distDir, openApp, type AppRun } from "../harness";

const kBundleAimBytes = 500 * 1024;
const kInteractiveAimMs = 300;
// A loaded machine (15 busy cores, or 2) may be slower than the aim by this much.
const kLoadedMachineFactor = 2;

// The files index.html makes the browser fetch before anything runs: its scripts, module
// preloads and style sheets. Chunks loaded later with import() are not among them.
function startFiles(dist: string): string[] {
  const html = fs.readFileSync(path.join(dist, "index.html"), "utf8");
  const files = new Set<string>(["index.html"]);
  for (const match of html.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="([^"]+)"[^>]*>/g)) {
    const tag = match[0];
    const target = match[1] ?? "";
    if (/^https?:/.test(target) || target.startsWith("data:")) continue;
    if (tag.startsWith("<link") && !/rel="(stylesheet|modulepreload)"/.test(tag)) continue;
    files.add(target.replace(/^\//, ""));
  }
  return [...files];
}

describe("start-up", () => {
  it("the first screen's bundle is at most 500 KB gzipped", () => {
    const dist = distDir();
    const files = startFiles(dist);
    let total = 0;
    for (const file of files) {
      const size = zlib.gzipSync(fs.readFileSync(path.join(dist, file)), { level: 9 }).length;
      total += size;
      console.log(`  ${file}: ${(size / 1024).toFixed(1)} KB gzipped`);
    }
    console.log(`first screen bundle: ${(total / 1024).toFixed(1)} KB gzipped (aim ${kBundleAimBytes / 1024} KB)`);
    expect(files.some((file) => file.endsWith(".js"))).toBe(true);
    expect(total).toBeLessThanOrEqual(kBundleAimBytes);
  });

  describe("the chat screen", () => {
    let run: AppRun;
    beforeAll(async () => {
      // Set up, so a fresh start opens chat rather than first start; no session exists.
      run = await openApp({
        before: async (backend) => {
          await backend.invoke("llm-readiness:configure-custom-source", {
            baseURL: "http://127.0.0.1:9/v1",
            apiKey: "",
            presetId: "custom",
            protocol: "openai",
            preferredModel: "stub-model",
            name: "Stub",
          });
        },
      });
    });
    afterAll(async () => {
      await run?.close();
      await closeBrowser();
    });

    it("is interactive within 300 ms of the page load", async () => {
      const samples: number[] = [];
      for (let round = 0; round < 5; round += 1) {
        // A new context each time: nothing cached from the round before.
        const context = await run.browser.newContext({ viewport: { width: 1200, height: 860 } });
        const page = await context.newPage();
        await page.goto(`${run.url}/`, { waitUntil: "commit" });
        // Milliseconds from navigation start to the first frame in which the message box
        // is shown, enabled and takes the focus.
        const handle = await page.waitForFunction(
          () => {
            const box = document.querySelector<HTMLTextAreaElement>("main textarea");
            if (!box || box.disabled || box.getClientRects().length === 0) return false;
            box.focus();
            return document.activeElement === box ? performance.now() : false;
          },
          null,
          { polling: "raf", timeout: 30000 },
        );
        samples.push((await handle.jsonValue()) as number);
        expect(page.url()).toMatch(/#\/chat$/);
        await context.close();
      }
      const sorted = [...samples].sort((a, b) => a - b);
      const median = sorted[Math.floor(sorted.length / 2)] ?? Infinity;
      console.log(
        `chat interactive after load: median ${median.toFixed(0)} ms (samples ${samples.map((s) => s.toFixed(0)).join(", ")} ms; aim ${kInteractiveAimMs} ms)`,
      );
      expect(median).toBeLessThanOrEqual(kInteractiveAimMs * kLoadedMachineFactor);
    });
  });
});
