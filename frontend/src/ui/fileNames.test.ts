import { describe, expect, it } from "vitest";
import { ownFileName, shownPath } from "./fileNames";

describe("a file is shown by its own name", () => {
  it.each([
    ["1798982881369-guide.pdf", "guide.pdf", "guide.pdf"],
    ["docs/1798982881369-guide.pdf", "guide.pdf", "docs/guide.pdf"],
    ["/ws/knowledge/1798982881369-1798982881369-x.md", "1798982881369-x.md", "/ws/knowledge/1798982881369-x.md"],
    // Not the copy's prefix: fewer digits, digits in a folder's name, nothing after it.
    ["2024-notes.md", "2024-notes.md", "2024-notes.md"],
    ["1798982881369-/a.md", "a.md", "1798982881369-/a.md"],
    ["1798982881369-", "1798982881369-", "1798982881369-"],
  ])("%s", (path, own, shown) => {
    expect([ownFileName(path), shownPath(path)]).toEqual([own, shown]);
  });
});
