import { afterEach, describe, expect, it, vi } from "vitest";
import { language, setLanguage, systemLanguage } from "../i18n/language";
import { kLanguageKey, restorePreferences } from "./storedPreferences";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  setLanguage("zh-CN");
});

describe("the first start's language", () => {
  it("follows the first language of the system's list that the page speaks", () => {
    const cases: [string[], string][] = [
      [["zh-CN"], "zh-CN"],
      [["zh-TW", "en-US"], "zh-CN"],
      [["zh_HK"], "zh-CN"],
      [["zh-Hans-CN"], "zh-CN"],
      [["ZH"], "zh-CN"],
      [["en-US", "zh-CN"], "en"],
      [["en-GB"], "en"],
      [["de-DE", "zh-CN"], "zh-CN"],
      [["de-DE", "fr"], "en"],
      [["C"], "en"],
      [[], "en"],
    ];
    for (const [preferred, expected] of cases) expect(systemLanguage(preferred), preferred.join(",")).toBe(expected);
  });

  it("is the system's until a pick is kept, and the pick wins from then on", () => {
    const languages = vi.spyOn(navigator, "languages", "get").mockReturnValue(["en-US", "en"]);
    restorePreferences();
    expect(language()).toBe("en");
    expect(document.documentElement.lang).toBe("en");

    languages.mockReturnValue(["zh-CN"]);
    setLanguage("en");
    restorePreferences();
    expect(language()).toBe("zh-CN");

    localStorage.setItem(kLanguageKey, "en");
    restorePreferences();
    expect(language()).toBe("en");
    expect(document.documentElement.lang).toBe("en");
  });

  it("reads navigator.language where the list is empty", () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue([]);
    vi.spyOn(navigator, "language", "get").mockReturnValue("zh-CN");
    expect(systemLanguage()).toBe("zh-CN");
  });
});
