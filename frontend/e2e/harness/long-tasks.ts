// Main-thread stalls as the browser itself reports them, for the speed benches.
import type { Page } from "playwright-core";

// Records every main-thread task over 50 ms from now on.
export async function watchLongTasks(page: Page): Promise<void> {
  await page.evaluate(() => {
    const found: number[] = [];
    (window as unknown as { __longTasks: number[] }).__longTasks = found;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) found.push(Math.round(entry.duration));
    }).observe({ type: "longtask" });
  });
}

// The long tasks recorded since the last call (their lengths in ms); the record starts empty again.
export const takeLongTasks = (page: Page): Promise<number[]> =>
  page.evaluate(() => (window as unknown as { __longTasks: number[] }).__longTasks.splice(0));

// Lets the page settle: two frames and a quiet moment, so the tasks of what came before
// are over before anything is counted.
export async function settle(page: Page): Promise<void> {
  await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 300)))));
}
