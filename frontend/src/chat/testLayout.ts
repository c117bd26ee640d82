// The test's document has no layout. What watches sizes gets an observer that never
// reports; a transcript, which draws only the rows in view, is given a window's size so
// its rows are drawn.
import { afterAll, beforeAll } from "vitest";

export function stubResizeObserver(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

const kSizes = ["clientHeight", "clientWidth"] as const;

// Gives every element of the suite a window's size, from its first test to its last.
export function giveWindowSize(): void {
  beforeAll(() => {
    stubResizeObserver();
    for (const name of kSizes) Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => 800 });
  });
  afterAll(() => {
    for (const name of kSizes) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  });
}
