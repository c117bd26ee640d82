import { beforeEach, describe, expect, it } from "vitest";
import { dropDraft, loadDraft, moveDraft, saveDraft } from "./drafts";

beforeEach(() => localStorage.clear());

describe("unsaved manuscript drafts", () => {
  it("keep the text per path", () => {
    saveDraft("a.md", "edited");
    expect(loadDraft("a.md")).toMatchObject({ text: "edited" });
    expect(loadDraft("b.md")).toBeNull();
    dropDraft("a.md");
    expect(loadDraft("a.md")).toBeNull();
  });

  it("follow a rename or a move of the item or of a folder holding it, and only those", () => {
    saveDraft("ch/one.md", "1");
    saveDraft("ch/sub/two.md", "2");
    saveDraft("chapters/three.md", "3");
    moveDraft("ch", "book");
    expect(loadDraft("book/one.md")?.text).toBe("1");
    expect(loadDraft("book/sub/two.md")?.text).toBe("2");
    expect(loadDraft("ch/one.md")).toBeNull();
    expect(loadDraft("chapters/three.md")?.text).toBe("3");
  });

  it("read a damaged entry as no draft", () => {
    localStorage.setItem("vantor.manuscripts.draft:x.md", "{not json");
    expect(loadDraft("x.md")).toBeNull();
  });
});
