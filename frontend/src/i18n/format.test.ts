import { afterEach, describe, expect, it } from "vitest";
import { setLanguage, t } from "./index";
import { list, number, when } from "./format";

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

describe("numbers", () => {
  afterEach(() => setLanguage("zh-CN"));

  it("are grouped and rounded the way the page's language writes them", () => {
    setLanguage("en");
    expect([number(1234567), number(0.456, 2), number(12.5), number(Number.NaN)]).toEqual(["1,234,567", "0.46", "13", "NaN"]);
    setLanguage("zh-CN");
    expect(number(1234567)).toBe("1,234,567");
  });

  it("write small whole numbers as Intl does in each of the page's languages", () => {
    for (const lang of ["zh-CN", "en"]) {
      setLanguage(lang as "zh-CN" | "en");
      const intl = new Intl.NumberFormat(lang, { maximumFractionDigits: 0 });
      for (const value of [0, 1, 7, 42, 999, 1000, 12.5, -3]) expect(number(value)).toBe(intl.format(value));
    }
  });

  it("reach every catalog text through its placeholders, while a text value is kept as it came", () => {
    setLanguage("en");
    expect(t("chat.usage.label", { used: 12345, limit: 128000 })).toBe("Context usage: about 12,345 of 128,000 tokens");
    expect(t("system.listener.listening", { address: "127.0.0.1:18080" })).toBe("Listening on 127.0.0.1:18080");
    expect(t("chat.usage.label", { used: 5 })).toBe("Context usage: about 5 of {limit} tokens");
  });

  it("pick a count's wording by the page's language's plural forms", () => {
    setLanguage("en");
    expect([0, 1, 2, 1200].map((total) => t("media.queue.counts", { total, active: 1 }))).toEqual([
      "0 jobs, 1 in progress",
      "1 job, 1 in progress",
      "2 jobs, 1 in progress",
      "1,200 jobs, 1 in progress",
    ]);
    expect(t("kestrix.schedule.interval", { minutes: 1 })).toBe("Every minute");
    expect(t("kestrix.schedule.interval", { minutes: "" })).toBe("Every  minutes");
    setLanguage("zh-CN");
    expect([1, 2].map((total) => t("media.queue.counts", { total, active: 0 }))).toEqual(["共 1 个任务，0 个进行中", "共 2 个任务，0 个进行中"]);
  });
});

describe("lists", () => {
  afterEach(() => setLanguage("zh-CN"));

  it("are joined the way the page's language joins names", () => {
    expect(list(["周一", "周三", "周五"])).toBe("周一、周三和周五");
    setLanguage("en");
    expect([list(["Mon", "Wed", "Fri"]), list(["Mon"]), list([])]).toEqual(["Mon, Wed, and Fri", "Mon", ""]);
  });
});
