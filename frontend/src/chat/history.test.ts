import { describe, expect, it } from "vitest";
import type { ChatMessage, ToolResultRecord } from "../ipc/chat";
import { historyRows } from "./history";

const message = (id: string, role: string, createdAt: number, content = id): ChatMessage => ({
  id,
  sessionId: "s",
  role,
  content,
  createdAt: String(createdAt),
});

const tool = (id: string, createdAt: number, result: Record<string, unknown>, success = true): ToolResultRecord => ({
  id,
  callId: `call-${id}`,
  toolName: "shell",
  success,
  createdAt,
  resultText: JSON.stringify(result),
  arguments: { command: "echo" },
  result,
});

describe("the stored transcript", () => {
  it("puts tool calls between the messages by time and keeps only user and assistant messages", () => {
    const rows = historyRows(
      "s",
      [message("u1", "user", 100), message("sys", "system", 101), message("a1", "assistant", 300)],
      [tool("t1", 200, { status: "completed" }), tool("t2", 250, { status: "awaiting_escalation", escalationId: "e1", executionId: "x1" }), tool("t3", 260, {}, false)],
    );
    expect(rows.map((row) => (row.kind === "message" ? row.message.id : row.turn.items[0]!.kind === "tool" ? `${row.turn.items[0]!.id}:${row.turn.items[0]!.status}` : "?"))).toEqual([
      "u1",
      "rt1:done",
      "rt2:waiting-approval",
      "rt3:failed",
      "a1",
    ]);
    const waiting = rows[2]!;
    expect(waiting.kind === "turn" && waiting.turn.items[0]).toMatchObject({ escalationId: "e1", executionId: "x1" });
    // A stored turn is over: it shows no spinner.
    expect(rows.every((row) => row.kind === "message" || row.turn.status === "done")).toBe(true);
  });
});
