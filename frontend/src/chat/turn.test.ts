import { describe, expect, it } from "vitest";
import type { RuntimeEnvelope } from "../ipc/chat";
import { answerText, kFormAnswered, markApproval, reduceTurn, startTurn, type ToolCard, type TurnView } from "./turn";

const sid = "session-1";
const ev = (eventType: string, payload: unknown, sessionId: string | null = sid): RuntimeEnvelope => ({
  eventType,
  sessionId,
  payload,
});
const cp = (checkpointType: string, payload: unknown = {}) => ev("runtime:checkpoint", { checkpointType, payload });

function run(events: RuntimeEnvelope[], from: TurnView = startTurn(sid, "hi")): TurnView {
  return events.reduce(reduceTurn, from);
}

const shape = (view: TurnView) =>
  view.items.map((item) =>
    item.kind === "tool" ? `tool:${item.name}:${item.status}` : item.kind === "thinking" ? `thinking:${item.finished}` : `text:${item.text}`,
  );

describe("turn view from the event order of one turn", () => {
  const toolTurn = [
    ev("runtime:stream-start", { phase: "thinking", runtimeMode: "chat" }),
    ev("runtime:text-delta", { stream: "thought", content: "Let me " }),
    ev("runtime:text-delta", { stream: "thought", content: "look." }),
    cp("chat.thought_end"),
    ev("runtime:tool-start", { callId: "c1", name: "Read", input: { path: "a.md" }, description: "read a.md" }),
    ev("runtime:tool-update", { callId: "c1", name: "Read", output: { success: true, content: "half", partial: true } }),
    ev("runtime:tool-end", { callId: "c1", name: "Read", output: { success: true, content: "whole file" } }),
    ev("runtime:stream-start", { phase: "thinking" }),
    cp("chat.thought_end"),
    ev("runtime:stream-start", { phase: "responding" }),
    ev("runtime:text-delta", { stream: "response", content: "It " }),
    ev("runtime:text-delta", { stream: "response", content: "says hi." }),
    cp("chat.response_end", { content: "It says hi." }),
    ev("runtime:done", { status: "completed", content: "It says hi.", reason: "response_end" }),
  ];

  it("puts thinking, the tool card and the answer in order and ends done", () => {
    const view = run(toolTurn);
    expect(shape(view)).toEqual(["thinking:true", "tool:Read:done", "text:It says hi."]);
    expect(view.status).toBe("done");
    const card = view.items[1] as ToolCard;
    expect(card.progress).toBe("half");
    expect(card.output).toBe("whole file");
    expect(answerText(view)).toBe("It says hi.");
  });

  it("shows a card running after its start and thinking open before its end", () => {
    const partial = run(toolTurn.slice(0, 5));
    expect(shape(partial)).toEqual(["thinking:true", "tool:Read:running"]);
    expect(shape(run(toolTurn.slice(0, 3)))).toEqual(["thinking:false"]);
  });

  it("ignores events of other sessions and keeps the final content when nothing streamed", () => {
    const view = run([
      ev("runtime:text-delta", { stream: "response", content: "other" }, "session-2"),
      ev("runtime:done", { status: "completed", content: "final only" }),
    ]);
    expect(view.items).toEqual([]);
    expect(answerText(view)).toBe("final only");
  });

  it("keeps a streamed answer once: the whole text at its end is not held again", () => {
    const streamed = run(toolTurn);
    expect(streamed.finalText).toBe("");
    expect(answerText(streamed)).toBe("It says hi.");
    // The end names no content now; the checkpoint's text is what shows when nothing streamed.
    const unstreamed = run([
      cp("chat.response_end", { content: "whole" }),
      ev("runtime:done", { status: "completed", content: null, reason: "response_end" }),
    ]);
    expect(unstreamed.finalText).toBe("whole");
    expect(unstreamed.status).toBe("done");
  });

  it("ends in error on the chat.error checkpoint with the envelope's title and detail", () => {
    const view = run([
      ev("runtime:stream-start", { phase: "thinking" }),
      cp("chat.error", { title: "请求频率受限", detail: "HTTP 429 too many requests", hint: "可稍后重试。" }),
    ]);
    expect(view.status).toBe("error");
    expect(view.error).toEqual({ title: "请求频率受限", detail: "HTTP 429 too many requests", hint: "可稍后重试。" });
    expect(view.userText).toBe("hi");
  });

  it("links a shell escalation to its card, and a denial shows on the card", () => {
    const started = run([
      ev("runtime:tool-start", { callId: "call-9", name: "shell", input: { command: "curl https://x" } }),
      ev("runtime:cli-execution-started", { executionId: "exec-1", toolId: "call-9", status: "pending" }),
      ev("runtime:cli-escalation-requested", {
        escalationId: "esc-1",
        executionId: "exec-1",
        title: "CLI 需要额外权限",
        reason: "需要网络访问",
        commandPreview: "curl https://x",
        scopeOptions: ["once", "session", "always"],
        permissionSummary: ["network"],
      }),
      ev("runtime:tool-end", {
        callId: "call-9",
        name: "shell",
        output: { success: true, content: JSON.stringify({ status: "awaiting_escalation", escalationId: "esc-1" }) },
      }),
      ev("runtime:done", { status: "completed", content: "needs approval" }),
    ]);
    expect(shape(started)).toEqual(["tool:shell:waiting-approval"]);
    expect(started.approvals).toMatchObject([{ kind: "cli", id: "esc-1", state: "pending", scopes: ["once", "session", "always"] }]);

    // The user's own denial is shown at once; the announcement then brings the back end's words.
    const denied = reduceTurn(
      markApproval(started, "cli", "esc-1", "denied"),
      ev("runtime:cli-escalation-resolved", { escalationId: "esc-1", status: "denied", summary: "cli escalation denied by user" }),
    );
    expect((denied.items[0] as ToolCard).status).toBe("denied");
    expect((denied.items[0] as ToolCard).note).toBe("cli escalation denied by user");
    expect(denied.approvals[0]!.state).toBe("denied");

    // Approved, the command runs in the same turn: the card shows it running, then its result.
    const approved = markApproval(started, "cli", "esc-1", "approved");
    expect((approved.items[0] as ToolCard).status).toBe("running");
    const ran = reduceTurn(
      approved,
      ev("runtime:tool-end", { callId: "call-9", name: "shell", output: { success: true, content: JSON.stringify({ status: "completed", stdout: "ok" }) } }),
    );
    expect((ran.items[0] as ToolCard).status).toBe("done");
    // A late announcement of the approval does not take the card back.
    const late = reduceTurn(ran, ev("runtime:cli-escalation-resolved", { escalationId: "esc-1", status: "approved" }));
    expect((late.items[0] as ToolCard).status).toBe("done");
    expect(late.approvals[0]!.state).toBe("approved");
  });

  it("shows a held command running once its approval is announced, and a refused one denied", () => {
    const held = run([
      ev("runtime:tool-start", { callId: "call-9", name: "shell", input: { command: "touch /x" } }),
      ev("runtime:cli-execution-started", { toolId: "call-9", executionId: "exec-1" }),
      ev("runtime:cli-escalation-requested", { escalationId: "esc-1", executionId: "exec-1", title: "CLI 需要额外权限" }),
    ]);
    expect(shape(held)).toEqual(["tool:shell:waiting-approval"]);
    expect(shape(reduceTurn(held, ev("runtime:cli-escalation-resolved", { escalationId: "esc-1", status: "approved" })))).toEqual([
      "tool:shell:running",
    ]);
    const refused = run(
      [
        ev("runtime:cli-escalation-resolved", { escalationId: "esc-1", status: "denied", summary: "cli escalation denied by user" }),
        ev("runtime:tool-end", {
          callId: "call-9",
          name: "shell",
          output: { success: false, content: JSON.stringify({ error: { code: "APPROVAL_DENIED" }, ok: false }) },
        }),
      ],
      held,
    );
    expect(shape(refused)).toEqual(["tool:shell:denied"]);
  });

  // What the back end's description already says (the reason, each permission with its
  // paths) is said once: not again beside it, nor under the command.
  it.each([
    [
      "a reason the description repeats with its paths",
      { reason: "将写入工作区外路径", description: "将写入工作区外路径: /tmp/a", permissionSummary: ["将写入工作区外路径: /tmp/a"] },
      { description: "将写入工作区外路径: /tmp/a", detail: "touch /tmp/a" },
    ],
    [
      "two permissions, one of them in the description",
      { reason: "需要网络访问", description: "需要网络访问", permissionSummary: ["需要网络访问", "将写入工作区外路径: /x"] },
      { description: "需要网络访问", detail: "touch /tmp/a\n将写入工作区外路径: /x" },
    ],
    [
      "a reason the description does not say",
      { reason: "需要网络访问", description: "将写入工作区外路径: /x", permissionSummary: [] },
      { description: "需要网络访问 · 将写入工作区外路径: /x", detail: "touch /tmp/a" },
    ],
    ["a reason alone", { reason: "需要网络访问" }, { description: "需要网络访问", detail: "touch /tmp/a" }],
  ])("says %s once on the approval", (_name, payload, expected) => {
    const view = run([ev("runtime:cli-escalation-requested", { escalationId: "esc-1", commandPreview: "touch /tmp/a", ...payload })]);
    expect(view.approvals[0]).toMatchObject(expected);
  });

  it("collects tool confirmations and MCP approvals by call id, once each", () => {
    const view = run([
      cp("chat.tool_confirm_request", { callId: "c2", name: "write", details: { title: "写入文件", description: "a.md" } }),
      cp("chat.tool_confirm_request", { callId: "c2", name: "write", details: { title: "写入文件", description: "a.md" } }),
      ev("runtime:mcp-tool-approval-required", { callId: "m1", toolName: "search", serverName: "docs", approval: {} }),
    ]);
    expect(view.approvals.map((a) => `${a.kind}:${a.id}:${a.title}`)).toEqual(["tool:c2:写入文件", "mcp:m1:search"]);
    const answered = markApproval(view, "tool", "c2", "denied");
    // A repeated request after the answer does not bring the prompt back.
    const again = reduceTurn(answered, cp("chat.tool_confirm_request", { callId: "c2", details: { title: "写入文件" } }));
    expect(again.approvals[0]!.state).toBe("denied");
  });

  it("starts a new text block after each tool so text and cards interleave", () => {
    const view = run([
      ev("runtime:text-delta", { stream: "response", content: "before" }),
      ev("runtime:tool-start", { callId: "a", name: "Read" }),
      ev("runtime:tool-end", { callId: "a", name: "Read", output: { success: false, content: "no such file" } }),
      ev("runtime:text-delta", { stream: "response", content: "after" }),
    ]);
    expect(shape(view)).toEqual(["text:before", "tool:Read:failed", "text:after"]);
  });
});

describe("an MCP call held for approval", () => {
  const held = run([
    ev("runtime:tool-start", { callId: "m1", name: "mcp__notes__publish_note", input: { text: "hi" } }),
    ev("runtime:mcp-tool-approval-required", {
      callId: "m1",
      toolName: "mcp__notes__publish_note",
      rawToolName: "publish_note",
      serverName: "notes",
      approval: { approvalId: "mcp:notes:publish_note:m1", details: { description: "将调用 MCP server notes 的工具 publish_note" } },
    }),
  ]);
  const confirmation = (confirmed: boolean) =>
    ev("runtime:tool-end", { callId: "m1", name: "confirmation", output: { success: confirmed, content: "用户已确认执行" } });
  const end = (success: boolean, content: unknown) =>
    ev("runtime:tool-end", { callId: "m1", name: "mcp__notes__publish_note", output: { success, content: JSON.stringify(content) } });

  it("waits on its card while the turn holds, then runs and ends with its own result", () => {
    expect(shape(held)).toEqual(["tool:mcp__notes__publish_note:waiting-approval"]);
    // Answered by the register's own id, which no other session's call shares.
    expect(held.approvals).toMatchObject([
      {
        kind: "mcp",
        id: "m1",
        approvalId: "mcp:notes:publish_note:m1",
        state: "pending",
        // What the call will do, and the facts the bar words, not the back end's sentence.
        detail: JSON.stringify({ text: "hi" }, null, 2),
        mcp: { server: "notes", tool: "publish_note" },
      },
    ]);
    const approved = markApproval(held, "mcp", "m1", "approved");
    expect(shape(approved)).toEqual(["tool:mcp__notes__publish_note:running"]);
    const steps = [
      confirmation(true),
      ev("runtime:mcp-tool-start", { callId: "m1", toolName: "mcp__notes__publish_note" }),
      end(true, { response: { result: { content: [{ type: "text", text: "published" }] } } }),
    ];
    const done = run(steps, approved);
    expect(shape(done)).toEqual(["tool:mcp__notes__publish_note:done"]);
    expect((done.items[0] as ToolCard).output).toContain("published");
  });

  it.each([
    [true, "running"],
    [false, "denied"],
  ])("takes the answer from its confirmation even when that comes before the channel's reply (%s)", (confirmed, status) => {
    const answeredFirst = reduceTurn(held, confirmation(confirmed));
    expect(shape(answeredFirst)).toEqual([`tool:mcp__notes__publish_note:${status}`]);
    // The reply that follows changes nothing.
    expect(shape(markApproval(answeredFirst, "mcp", "m1", confirmed ? "approved" : "denied"))).toEqual([
      `tool:mcp__notes__publish_note:${status}`,
    ]);
  });

  it.each([
    ["APPROVAL_DENIED", "denied"],
    ["APPROVAL_LAPSED", "lapsed"],
  ])("shows a call that never ran (%s) as %s, never as a failure or as approved", (code, status) => {
    const ended = run([end(false, { error: { code }, ok: false })], held);
    expect(shape(ended)).toEqual([`tool:mcp__notes__publish_note:${status}`]);
  });

  it("keeps a call held for a later run waiting (a turn that could not wait)", () => {
    const later = reduceTurn(held, end(false, { error: { code: "MCP_APPROVAL_REQUIRED" }, ok: false }));
    expect(shape(later)).toEqual(["tool:mcp__notes__publish_note:waiting-approval"]);
  });
});

describe("an MCP call whose server asked the user for a form", () => {
  const started = run([
    ev("runtime:tool-start", { callId: "e1", name: "mcp__docs__ask", input: {} }),
    ev("runtime:mcp-tool-start", { callId: "e1", serverId: "mcp-docs", toolName: "mcp__docs__ask" }),
  ]);
  const answered = (action: string, serverId = "mcp-docs") => ev(kFormAnswered, { serverId, action }, null);
  const end = ev("runtime:tool-end", {
    callId: "e1",
    name: "mcp__docs__ask",
    output: { success: true, content: JSON.stringify({ response: { result: { content: [{ type: "text", text: "User declined" }] } } }) },
  });

  it.each([
    ["decline", "declined"],
    ["cancel", "cancelled"],
  ])("after a %s the call ends %s, whichever of the answer and the call's end comes first", (action, status) => {
    expect(shape(run([answered(action), end], started))).toEqual([`tool:mcp__docs__ask:${status}`]);
    expect(shape(run([end, answered(action)], started))).toEqual([`tool:mcp__docs__ask:${status}`]);
  });

  it("stays done when the user sent the form, or when another server's form was declined", () => {
    expect(shape(run([answered("accept"), end], started))).toEqual(["tool:mcp__docs__ask:done"]);
    expect(shape(run([answered("decline", "mcp-other"), end], started))).toEqual(["tool:mcp__docs__ask:done"]);
  });
});
