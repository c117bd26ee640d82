// What a step of the model's is called on screen, in the page's language.
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import { stepName } from "./TurnParts";

afterEach(() => setLanguage("zh-CN"));

describe("a step's name", () => {
  it.each([
    { language: "zh-CN", name: "tool_search", shown: "查找工具…" },
    { language: "en", name: "tool_search", shown: "Finding tools…" },
    { language: "zh-CN", name: "shell", shown: "运行命令" },
    { language: "en", name: "mcp__files__read", shown: "files · read" },
    { language: "en", name: "make_thumbnail", shown: "Tool: make_thumbnail" },
  ] as const)("$name in $language reads $shown", ({ language, name, shown }) => {
    setLanguage(language);
    expect(stepName(name)).toBe(shown);
  });
});
