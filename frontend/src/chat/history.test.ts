import { describe, expect, it } from "vitest";
import type { ChatMessage, ToolResultRecord } from "../ipc/chat";
import { historyRows, takeHeldCalls } from "./history";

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

  it("shows an MCP call whose form the user declined or cancelled as such, by what the back end stored with it", () => {
    const mcp = (form: unknown, success = true) => tool("m", 200, { ok: success, data: { kind: "mcp_tool", success, ...(form === undefined ? {} : { form }) } }, success);
    const cases: [ToolResultRecord, string, string | undefined][] = [
      [mcp("declined"), "declined", "decline"],
      [mcp("cancelled"), "cancelled", "cancel"],
      [mcp(undefined), "done", undefined],
      [mcp("something-else"), "done", undefined],
      [mcp("declined", false), "failed", undefined],
    ];
    for (const [record, status, form] of cases) {
      const row = historyRows("s", [], [record])[0]!;
      const card = row.kind === "turn" ? row.turn.items[0] : undefined;
      expect(card?.kind === "tool" && [card.status, card.form]).toEqual([status, form]);
    }
  });

  const held = (id: string, callId: string, createdAt: number): ToolResultRecord => ({
    ...tool(id, createdAt, { status: "waiting-approval", approvalKind: "mcp", title: "mcp__notes__publish", detail: "publish a note" }),
    callId,
  });
  const shapes = (rows: ReturnType<typeof historyRows>) =>
    rows.map((row) => (row.kind === "turn" && row.turn.items[0]?.kind === "tool" ? `${row.turn.items[0].callId}:${row.turn.items[0].status}` : "?"));

  it("shows a held call by its own result once it has one, and hides the user's answer record", () => {
    const rows = historyRows("s", [], [
      held("h1", "call-a", 100),
      { ...tool("c1", 110, {}), callId: "call-a", toolName: "confirmation" },
      { ...tool("f1", 120, { response: "published" }), callId: "call-a" },
      { ...tool("f2", 130, {}, false), callId: "call-b", errorCode: "APPROVAL_DENIED" },
      { ...tool("f3", 140, {}, false), callId: "call-c", errorCode: "APPROVAL_LAPSED" },
    ]);
    expect(shapes(rows)).toEqual(["call-a:done", "call-b:denied", "call-c:lapsed"]);
  });

  it("gives a call still held to the running turn with its prompt, and shows it lapsed when no turn runs", () => {
    // The user's answer alone does not end the call: it runs until its own result.
    const rows = historyRows("s", [message("u1", "user", 90)], [
      held("h1", "call-a", 100),
      { ...tool("c1", 110, {}), callId: "call-a", toolName: "confirmation" },
    ]);
    const running = takeHeldCalls(rows, true);
    expect(running.rows.map((row) => row.key)).toEqual(["m:u1"]);
    expect(running.held).toMatchObject([{ card: { callId: "call-a", status: "waiting-approval" }, approval: { kind: "mcp", id: "call-a", state: "pending" } }]);
    const after = takeHeldCalls(rows, false);
    expect(after.held).toEqual([]);
    expect(shapes(after.rows.slice(1))).toEqual(["call-a:lapsed"]);
  });
});
