import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../ipc/chat";
import { conversationMarkdown, conversationOf } from "./exportChat";
import type { Row } from "./state";
import { startTurn, type TurnView } from "./turn";

const stored = (id: string, role: string, content: string, metadata?: unknown): Row => ({
  kind: "message",
  key: id,
  message: { id, sessionId: "s", role, content, createdAt: "2026-12-01T10:00:00Z", metadata } as ChatMessage,
});

const toolTurn = (output: string): Row => {
  const turn: TurnView = {
    ...startTurn("s", ""),
    status: "done",
    items: [{ kind: "tool", id: "t1", callId: "c1", name: "shell", description: "", input: { command: "cat notes.md" }, status: "done", progress: "", output }],
  };
  return { kind: "turn", key: "r1", turn };
};

describe("a conversation's export", () => {
  it("keeps every message in order, with the references a message was sent with and the calls of its answer", () => {
    const rows: Row[] = [
      stored("m1", "user", "总结一下", { references: [{ type: "knowledge", id: "k1", title: "春季选题" }] }),
      stored("m2", "assistant", "总结如下。"),
      toolTurn("笔记内容"),
      { kind: "turn", key: "turn:0", turn: { ...startTurn("s", "再来一次"), status: "done", finalText: "好的。" } },
    ];
    const conversation = conversationOf("选题", "s", rows, new Date("2026-12-02T00:00:00Z"));
    expect(conversation.messages.map((m) => [m.role, m.text, m.steps?.length ?? 0])).toEqual([
      ["user", "总结一下", 0],
      ["assistant", "总结如下。", 1],
      ["user", "再来一次", 0],
      ["assistant", "好的。", 0],
    ]);
    const markdown = conversationMarkdown(conversation);
    expect(markdown).toContain("引用:\n\n- 春季选题 (k1)");
    expect(markdown).toContain("**运行命令** · 已完成");
  });

  it("fences a call's output so that backticks inside cannot end the block early", () => {
    const markdown = conversationMarkdown(conversationOf("t", "s", [stored("m", "user", "hi"), toolTurn("```\n# 不是标题\n````")]));
    const output = markdown.slice(markdown.indexOf("输出:"));
    expect(output).toMatch(/^输出:\n\n`{5}\n```\n# 不是标题\n````\n`{5}\n/);
  });
});
