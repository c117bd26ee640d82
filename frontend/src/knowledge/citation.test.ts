import { describe, expect, it } from "vitest";
import { placeOf } from "./citation";
import { pathFromFileUrl } from "../ipc/media";
import { pathsFromText } from "../ui";

describe("placeOf", () => {
  // The shapes the back end gives its hits and citations, one kind of file each.
  const cases: [string, Parameters<typeof placeOf>[0], string][] = [
    ["a PDF page", { blockType: "pdf-page", page: 2, lineStart: 1, lineEnd: 1, sectionPath: ["page", "2"] }, "第 2 页"],
    ["a sheet by its name, not its page", { blockType: "xlsx-sheet", page: null, lineStart: 1, lineEnd: 2, sectionPath: ["sheet", "Extra"] }, "工作表“Extra”"],
    ["a slide", { blockType: "ppt-slide", page: 11, lineStart: 1, lineEnd: 1, sectionPath: ["slide", "11"] }, "第 11 张幻灯片"],
    ["a paragraph range of a word document, whose page is always 1", { blockType: "docx-body", page: 1, lineStart: 1, lineEnd: 2, sectionPath: ["body"] }, "第 1–2 行"],
    ["one line of a text file", { blockType: "plain-text", page: 1, lineStart: 3, lineEnd: 3, sectionPath: ["body"] }, "第 3 行"],
    ["nothing known", { blockType: null, page: null, lineStart: null, lineEnd: null, sectionPath: null }, ""],
  ];
  it.each(cases)("names %s", (_, place, expected) => {
    expect(placeOf(place)).toBe(expected);
  });
});

describe("paths from the page", () => {
  it("takes one path a line and drops blank lines and surrounding blanks", () => {
    expect(pathsFromText("  /a/b.pdf \r\n\n/c d/e.md\n   \n")).toEqual(["/a/b.pdf", "/c d/e.md"]);
  });

  it.each([
    ["file:///tmp/a%20b/c.png", "/tmp/a b/c.png"],
    ["file://localhost/tmp/c.png", "/tmp/c.png"],
    ["file://elsewhere/tmp/c.png", undefined],
    ["https://example.com/c.png", undefined],
    ["", undefined],
  ])("reads a local path from %j only when it names this machine", (url, expected) => {
    expect(pathFromFileUrl(url)).toBe(expected);
  });
});
