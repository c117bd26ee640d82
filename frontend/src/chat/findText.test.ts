import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../ipc/chat";
import { findMatches, fold, markdownWords, snippetAround, type FindRow } from "./findText";
import { pinnedFirst } from "./pins";
import { startTurn } from "./turn";

const message = (id: string, role: string, content: string): FindRow => ({
  kind: "message",
  key: `m:${id}`,
  message: { id, sessionId: "s", role, content, createdAt: "1" } as ChatMessage,
});

describe("the text find reads", () => {
  it.each([
    ["bold and links read as their words", "**tap**ir and [a link](https://example.com/tapir-page)", "tapir and a link"],
    ["code keeps its text", "Run `npm test`:\n\n```sh\nnpm ci\n```", "Run npm test:\nnpm ci\n"],
    ["markup stays text", "<b onclick=x>hi</b>", "<b onclick=x>hi</b>"],
  ])("%s", (_, source, words) => {
    expect(markdownWords(source)).toBe(words);
  });

  it("folds case without moving any character", () => {
    expect(fold("QuOkKa Σ")).toBe("quokka σ");
    // "İ" lowers to two characters; it stays, so offsets after it still hold.
    const text = "İstanbul TAPIR";
    expect(fold(text).length).toBe(text.length);
    expect(fold(text).indexOf("tapir")).toBe(text.indexOf("TAPIR"));
  });
});

describe("matches over a transcript's rows", () => {
  const turn = { ...startTurn("s", "ask about tapir"), status: "done" as const };
  const rows: FindRow[] = [
    message("1", "user", "no match"),
    message("2", "assistant", "A **Tap**ir, another tapir, and the URL <https://tapir.example> again"),
    { kind: "turn", key: "turn:0", turn: { ...turn, items: [{ kind: "text", id: "t", text: "tapirs" }], finalText: "tapir unseen" } },
  ];

  it("counts every match in show order, across a bold edge, link targets left out, the final text only when nothing streamed", () => {
    const found = findMatches(rows, "TAPIR").map(({ row, nth }) => [row, nth]);
    expect(found).toEqual([
      [1, 0],
      [1, 1],
      // The autolinked address shows as its text, so it counts.
      [1, 2],
      [2, 0],
      [2, 1],
    ]);
    expect(findMatches(rows, "unseen")).toEqual([]);
  });

  it("finds nothing for a blank query and a user's markup as typed", () => {
    expect(findMatches(rows, "   ")).toEqual([]);
    expect(findMatches([message("3", "user", "**as typed**")], "**as")).toHaveLength(1);
  });

  it("cuts a line around the first match", () => {
    const line = snippetAround(`${"x".repeat(40)} Quokka lives ${"y".repeat(80)}`, "quokka");
    expect(line?.hit).toBe("Quokka");
    expect(line?.head.startsWith("…")).toBe(true);
    expect(line?.tail.endsWith("…")).toBe(true);
    expect(snippetAround("none here", "quokka")).toBeNull();
  });
});

describe("pinned chats first", () => {
  it("puts the pinned in pin order above the rest, which keep theirs, and ignores pins of chats not listed", () => {
    const entries = ["a", "b", "c", "d"].map((id) => ({ id }));
    expect(pinnedFirst(entries, ["gone", "c", "a"]).map((entry) => entry.id)).toEqual(["c", "a", "b", "d"]);
    expect(pinnedFirst(entries, [])).toBe(entries);
  });
});
