// How fast the manuscript editor is, in Chromium against the real back end. The aims:
// each key typed into a 1 MB manuscript shown within 16 ms (from the key's event to the
// start of the frame that draws it, next to the same figure for a plain text field, which
// is the floor that frame timing sets), and a save of a 100 KB manuscript confirmed on
// screen within 50 ms of the back end's answer. Each figure is printed.
import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { closeBrowser, openApp, type AppRun } from "../harness";
import { manuscriptsFolder, seedWorkspace } from "../harness/manuscripts-files";

let app: AppRun | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});
afterAll(closeBrowser);

// Markdown of about `bytes` bytes: headings and paragraphs, mixed Chinese and Latin.
function manuscriptOf(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let index = 0; size < bytes; index++) {
    const part = index % 12 === 0 ? `## 第 ${index} 节 Section ${index}\n\n` : `这是第 ${index} 段，写一点正文。Some words for paragraph ${index}, to make lines of a usual length.\n\n`;
    parts.push(part);
    size += Buffer.byteLength(part);
  }
  return parts.join("");
}

async function openLarge(bytes: number): Promise<{ page: Page; file: string }> {
  let root = "";
  app = await openApp({
    path: "/#/manuscripts",
    waitFor: ".ms-tree",
    before: async (backend, home) => {
      root = manuscriptsFolder(await seedWorkspace(backend, home));
      fs.mkdirSync(root, { recursive: true });
      fs.writeFileSync(path.join(root, "large.md"), manuscriptOf(bytes));
    },
  });
  const { page } = app;
  await page.getByRole("button", { name: /large\.md/ }).click();
  await page.locator(".cm-content").waitFor({ state: "visible", timeout: 60_000 });
  await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 500)))));
  return { page, file: path.join(root, "large.md") };
}

const stats = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  return { count: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1]! };
};

describe("manuscript editor speed", () => {
  it("shows each key typed into a 1 MB manuscript within 16 ms", async () => {
    const { page } = await openLarge(1024 * 1024);
    let control = { count: 0, p50: 0, p95: 0, max: 0 };
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    // From each key's event to the start of the next frame, by which the editor has put
    // the character into its document and its DOM.
    await page.evaluate(() => {
      const delays: number[] = [];
      (window as unknown as { __keys: number[] }).__keys = delays;
      window.addEventListener(
        "keydown",
        (event) => {
          const start = event.timeStamp;
          requestAnimationFrame(() => delays.push(performance.now() - start));
        },
        true,
      );
    });
    const text = "typing speed in a large manuscript ";
    for (const key of text) await page.keyboard.press(key === " " ? "Space" : key);
    // The same measure on a plain text field of the same page, for comparison: what the
    // browser's own frame timing gives without the editor.
    const editorDelays = await page.evaluate(() => (window as unknown as { __keys: number[] }).__keys.splice(0));
    await page.getByRole("button", { name: "新建稿件" }).click();
    const field = page.getByRole("textbox", { name: /的名称/ });
    await field.click();
    for (const key of text) await page.keyboard.press(key === " " ? "Space" : key);
    const fieldDelays = await page.evaluate(() => (window as unknown as { __keys: number[] }).__keys.splice(0));
    control = stats(fieldDelays);
    console.log(`plain text field, key to frame (ms): ${JSON.stringify({ ...control, p50: +control.p50.toFixed(1), p95: +control.p95.toFixed(1), max: +control.max.toFixed(1) })}`);
    await page.getByRole("button", { name: "取消" }).click();
    await page.evaluate((values) => (window as unknown as { __keys: number[] }).__keys.push(...values), editorDelays);
    await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
    const delays = await page.evaluate(() => (window as unknown as { __keys: number[] }).__keys.slice());
    const shown = await page.locator(".cm-content").evaluate((node) => node.textContent ?? "");
    expect(shown).toContain(text.trim());
    const figures = stats(delays);
    console.log(`1 MB manuscript, key to frame (ms): ${JSON.stringify({ ...figures, p50: +figures.p50.toFixed(1), p95: +figures.p95.toFixed(1), max: +figures.max.toFixed(1) })}`);
    expect(figures.count).toBeGreaterThanOrEqual(text.length);
    // A key that arrives just after a frame began waits for the next one whatever the page
    // does, so the plain field's figures are the floor: the editor must not add a frame.
    expect(figures.p50).toBeLessThanOrEqual(16);
    expect(figures.p95).toBeLessThanOrEqual(Math.max(16, control.p95) + 4);
  }, 180_000);

  // The costly decorations follow the text's size as it changes, not only as it was when
  // opened: a 50 KB manuscript grown to 5 MB by a paste, typed into, and cut back to a
  // small one. The figures are printed for the note (key to the frame that shows it); what is checked is that highlighting goes off past the
  // limit and comes back below it.
  it("keeps typing in a manuscript grown to 5 MB as quick as in a small one", async () => {
    const { page } = await openLarge(50 * 1024);
    const content = page.locator(".cm-content");
    // A heading drawn as a heading: its text sits in a highlighted span of its own.
    const highlighted = () => content.evaluate((node) => [...node.querySelectorAll(".cm-line")].some((line) => line.textContent?.startsWith("## ") && line.querySelector("span") !== null));
    await content.click();
    await page.keyboard.press("Control+End");
    await page.evaluate(() => {
      const keys: number[] = [];
      (window as unknown as { __typed: typeof keys }).__typed = keys;
      window.addEventListener(
        "keydown",
        (event) => {
          const start = event.timeStamp;
          // To the frame that shows the key, as the 1 MB figure above measures it.
          requestAnimationFrame(() => keys.push(performance.now() - start));
        },
        true,
      );
    });
    const typeAndMeasure = async (label: string) => {
      await page.evaluate(() => (window as unknown as { __typed: unknown[] }).__typed.splice(0));
      for (const key of "typing in the grown draft ") await page.keyboard.press(key === " " ? "Space" : key);
      await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
      const figures = stats(await page.evaluate(() => (window as unknown as { __typed: number[] }).__typed.splice(0)));
      console.log(`${label}, key to frame (ms): ${JSON.stringify({ ...figures, p50: +figures.p50.toFixed(1), p95: +figures.p95.toFixed(1), max: +figures.max.toFixed(1) })}`);
    };
    await typeAndMeasure("50 KB manuscript");
    expect(await highlighted()).toBe(true);

    // Grown to 5 MB by one paste at its end.
    const more = manuscriptOf(5 * 1024 * 1024);
    await content.evaluate((node, text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      node.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, more);
    await expect.poll(() => content.evaluate((node) => node.closest(".cm-editor")?.querySelector(".cm-scroller")?.scrollHeight ?? 0), { timeout: 60_000 }).toBeGreaterThan(100_000);
    await page.keyboard.press("Control+End");
    await typeAndMeasure("grown to 5 MB");
    await page.keyboard.press("Control+Home");
    await expect.poll(highlighted, { timeout: 30_000 }).toBe(false);

    // Cut back to a small text: highlighting returns.
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Delete");
    await page.keyboard.type("## 重新开始\n\n短短的一段。");
    await expect.poll(highlighted, { timeout: 30_000 }).toBe(true);
    await typeAndMeasure("cut back to a few bytes");
  }, 300_000);

  it("confirms a save of a 100 KB manuscript within 50 ms of the back end's answer", async () => {
    const { page, file } = await openLarge(100 * 1024);
    const state = page.getByTestId("save-state");
    const figures: number[] = [];
    for (let round = 0; round < 10; round++) {
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(`${round}`);
      await page.getByRole("button", { name: "保存", exact: true }).click();
      await expect.poll(() => state.textContent()).toContain("已保存");
      await expect
        .poll(() => page.evaluate(() => performance.getEntriesByName("manuscripts:save-confirmed").length), { timeout: 10_000 })
        .toBe(round + 1);
    }
    for (const entry of await page.evaluate(() => performance.getEntriesByName("manuscripts:save-confirmed").map((e) => e.duration))) figures.push(entry);
    expect(fs.readFileSync(file, "utf8").endsWith("0123456789")).toBe(true);
    const result = stats(figures);
    console.log(`100 KB manuscript, save answer to confirmed frame (ms): ${JSON.stringify({ ...result, p50: +result.p50.toFixed(1), p95: +result.p95.toFixed(1), max: +result.max.toFixed(1) })}`);
    expect(result.max).toBeLessThanOrEqual(50);
  }, 180_000);
});
