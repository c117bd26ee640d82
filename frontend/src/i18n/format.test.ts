import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "./index";
import { when } from "./format";

describe("when", () => {
  afterEach(() => setLanguage("zh-CN"));

  it("reads every stored form of a moment and nothing else", () => {
    const ms = Date.UTC(2026, 11, 29, 8, 5, 9);
    const shown = when(ms);
    expect(shown).not.toBe("");
    expect(when(String(ms))).toBe(shown);
    expect(when(new Date(ms).toISOString())).toBe(shown);
    for (const nothing of [null, undefined, "", "0", 0, -5, "not a date", Number.NaN]) expect(when(nothing)).toBe("");
  });

  it("follows the page's language, not the system's", () => {
    const ms = Date.UTC(2026, 11, 29, 8, 5, 9);
    setLanguage("en");
    const english = when(ms, "second");
    setLanguage("zh-CN");
    const chinese = when(ms, "second");
    expect(english).not.toBe(chinese);
    expect(chinese).toContain("2026");
    expect(when(ms, "time")).not.toContain("2026");
  });
});
