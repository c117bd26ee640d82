// A turn's view and the changes it goes through, each returning a new view: what
// streamed, a call's card, an approval, the end of the turn.
import { kAnswerNotSavedTitle } from "../i18n/backendText";
import { extendStream } from "./blocks";
import type { Approval, ApprovalKind, ApprovalState, McpFacts, TextBlock, ThinkingBlock, ToolCard, TurnError, TurnItem, TurnView } from "./turnTypes";

export function startTurn(sessionId: string, userText: string): TurnView {
  return {
    sessionId,
    userText,
    status: "running",
    items: [],
    approvals: [],
    finalText: "",
    openText: -1,
    openThinking: -1,
    nextId: 1,
  };
}

export function asRecord(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// Tool output arrives as text or as structured JSON; the card shows it as text.
export function outputText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "";
  try {
    return JSON.stringify(value, null, 2);
  } catch {
    return String(value);
  }
}

// A shell call that waits for the user answers with its escalation id inside the content,
// which may be JSON text or an object.
export function parsedContent(content: unknown): Record<string, unknown> {
  if (typeof content === "string") {
    const trimmed = content.trim();
    if (!trimmed.startsWith("{")) return {};
    try {
      return asRecord(JSON.parse(trimmed));
    } catch {
      return {};
    }
  }
  return asRecord(content);
}

export function withItem(view: TurnView, index: number, item: TurnItem): TurnItem[] {
  const items = view.items.slice();
  items[index] = item;
  return items;
}

export function findTool(view: TurnView, callId: string): number {
  for (let i = view.items.length - 1; i >= 0; i--) {
    const item = view.items[i];
    if (item && item.kind === "tool" && item.callId === callId) return i;
  }
  return -1;
}

export function findToolBy(view: TurnView, test: (card: ToolCard) => boolean): number {
  for (let i = view.items.length - 1; i >= 0; i--) {
    const item = view.items[i];
    if (item && item.kind === "tool" && test(item)) return i;
  }
  return -1;
}

export function upsertApproval(view: TurnView, approval: Approval): Approval[] {
  const index = view.approvals.findIndex((a) => a.kind === approval.kind && a.id === approval.id);
  if (index < 0) return [...view.approvals, approval];
  const next = view.approvals.slice();
  next[index] = { ...next[index]!, ...approval, state: next[index]!.state === "pending" ? approval.state : next[index]!.state };
  return next;
}

export function appendText(view: TurnView, stream: string, content: string): TurnView {
  if (content === "") return view;
  if (stream === "thought") {
    if (view.openThinking >= 0) {
      const block = view.items[view.openThinking] as ThinkingBlock;
      return { ...view, items: withItem(view, view.openThinking, { ...block, text: block.text + content }) };
    }
    const block: ThinkingBlock = { kind: "thinking", id: `t${view.nextId}`, text: content, finished: false };
    return { ...view, items: [...view.items, block], openThinking: view.items.length, nextId: view.nextId + 1 };
  }
  if (view.openText >= 0) {
    const block = view.items[view.openText] as TextBlock;
    // The whole text only grows while it streams, and nothing reads it until the turn
    // ends: joining the delta on costs the engine no copy of what came before.
    const stream = extendStream(block.stream, content);
    return { ...view, items: withItem(view, view.openText, { ...block, text: block.text + content, stream }) };
  }
  const block: TextBlock = { kind: "text", id: `x${view.nextId}`, text: content, stream: extendStream(undefined, content) };
  return { ...view, items: [...view.items, block], openText: view.items.length, nextId: view.nextId + 1 };
}

export function hasStreamedText(view: TurnView): boolean {
  return view.items.some((item) => item.kind === "text" && item.text !== "");
}

// The whole answer that came at the turn's end. It is what the turn shows only when
// nothing streamed; a streamed answer already holds it, and a long one kept twice costs
// the page its length again.
export function withFinalText(view: TurnView, content: string): TurnView {
  if (!content || hasStreamedText(view)) return view;
  return { ...view, finalText: content };
}

// The text that streamed has ended: its pieces are read from its whole text from then on,
// so a long answer is held once, not as its text and its pieces as well.
export function closeText(view: TurnView): TurnView {
  if (view.openText < 0) return view;
  const block = view.items[view.openText] as TextBlock;
  const stream = block.stream;
  if (!stream) return { ...view, openText: -1 };
  let at = 0;
  const slice = (piece: string) => block.text.slice(at, (at += piece.length));
  const joined = stream.joined.map(slice);
  const small = stream.small.map(slice);
  const settled: TextBlock = { ...block, stream: { ...stream, joined, small, held: block.text.slice(at) } };
  return { ...view, items: withItem(view, view.openText, settled), openText: -1 };
}

export function closeThinking(view: TurnView): TurnView {
  if (view.openThinking < 0) return view;
  const block = view.items[view.openThinking] as ThinkingBlock;
  return { ...view, items: withItem(view, view.openThinking, { ...block, finished: true }), openThinking: -1 };
}

export function errorOf(payload: Record<string, unknown>): TurnError {
  const title = str(payload.title) || str(payload.message);
  const detail = str(payload.detail) || str(payload.raw);
  const statusCode = typeof payload.statusCode === "number" ? payload.statusCode : 0;
  return {
    title: title || detail,
    detail: detail === title ? "" : detail,
    hint: str(payload.hint),
    category: str(payload.category) || undefined,
    statusCode: statusCode || undefined,
  };
}

export function checkpoint(view: TurnView, payload: Record<string, unknown>): TurnView {
  const type = str(payload.checkpointType);
  const inner = asRecord(payload.payload);
  switch (type) {
    case "chat.thought_end":
      return closeThinking(view);
    case "chat.response_end": {
      const content = str(inner.content) || str(payload.content);
      return withFinalText(view, content);
    }
    case "chat.error":
      return { ...closeText(closeThinking(view)), status: "error", error: errorOf(inner) };
    case "chat.tool_confirm_request": {
      const details = asRecord(inner.details);
      const callId = str(inner.callId) || str(inner.approvalId);
      if (!callId) return view;
      return {
        ...view,
        approvals: upsertApproval(view, {
          kind: "tool",
          id: callId,
          title: str(details.title) || str(inner.name),
          description: str(details.description),
          detail: str(details.impact),
          scopes: [],
          state: "pending",
        }),
      };
    }
    default:
      return view;
  }
}

// The user's own answer to an approval, applied before and after the channel answers:
// an approved call runs now, so its card shows it running until its result comes.
export function markApproval(view: TurnView, kind: ApprovalKind, id: string, state: ApprovalState, error?: { reason: unknown }): TurnView {
  const approvals = view.approvals.map((a) =>
    a.kind === kind && a.id === id ? { ...a, state, ...(error !== undefined ? { error } : { error: undefined }) } : a,
  );
  if (kind === "tool" || (state !== "denied" && state !== "approved")) return { ...view, approvals };
  const index = findToolBy(view, (card) => (kind === "cli" ? card.escalationId === id : card.callId === id));
  if (index < 0) return { ...view, approvals };
  const card = view.items[index] as ToolCard;
  if (card.status !== "waiting-approval") return { ...view, approvals };
  return { ...view, approvals, items: withItem(view, index, { ...card, status: state === "denied" ? "denied" : "running" }) };
}

export function cancelled(view: TurnView): TurnView {
  if (view.status !== "running") return view;
  return { ...closeText(closeThinking(view)), status: "cancelled" };
}

// A turn whose message was never taken: nothing of it ran, so it fails with the reason.
export function unsent(view: TurnView, reason: string): TurnView {
  if (view.status !== "running" || view.items.length > 0) return view;
  return { ...view, status: "error", error: { title: reason, detail: "", hint: "" } };
}

export function interrupted(view: TurnView): TurnView {
  if (view.status !== "running") return view;
  return { ...closeText(closeThinking(view)), status: "interrupted" };
}

// The text the answer shows: what streamed, or the final content when nothing streamed.
export function answerText(view: TurnView): string {
  let streamed = "";
  for (const item of view.items) if (item.kind === "text") streamed += item.text;
  return streamed || view.finalText;
}

// A turn that failed only in writing its answer to disk: the question and the answer are
// both kept, so the answer can be copied and the question is not offered to send again.
export function answerKeptUnsaved(view: TurnView): boolean {
  return view.status === "error" && view.error?.title === kAnswerNotSavedTitle && answerText(view) !== "";
}

// The turns of `after` that were running in `before` (or are new) and have ended since.
export function endedTurns(before: TurnView[], after: TurnView[]): TurnView[] {
  return after.filter((turn, index) => turn.status !== "running" && (before[index]?.status ?? "running") === "running");
}

// What an MCP approval is about, from the back end's facts; a record without them (kept by
// an earlier version) names the tool by its qualified name "mcp__server__tool".
export function mcpFacts(record: Record<string, unknown>, qualified: string, server: string): McpFacts {
  const text = (value: unknown) => (typeof value === "string" ? value.trim() : "");
  const named = /^mcp__(.+?)__(.+)$/.exec(qualified);
  const toolTitle = text(record.toolTitle);
  return {
    server: text(record.serverName) || server || named?.[1] || "",
    tool: text(record.rawToolName) || named?.[2] || qualified,
    ...(toolTitle ? { toolTitle } : {}),
  };
}

// A call's arguments as its step and the approval bar show them: what the call will do.
export function argumentsText(input: unknown): string {
  if (input === undefined || input === null) return "";
  if (typeof input === "string") return input;
  if (typeof input === "object" && Object.keys(input).length === 0) return "";
  try {
    return JSON.stringify(input, null, 2);
  } catch {
    return String(input);
  }
}

// The read-only and destructive hints an MCP tool's approval carries, as the bar shows them.
// "destructiveHint" is the back end's reading: true unless the server says the tool only
// reads or destroys nothing, so a tool whose server says nothing counts as destructive.
export function toolHints(record: Record<string, unknown>): Pick<Approval, "readOnly" | "destructive"> {
  return {
    ...(record.readOnlyHint === true ? { readOnly: true } : {}),
    ...(record.destructiveHint === true ? { destructive: true } : {}),
  };
}
