// The view of one turn, built from the runtime events in the order they arrive. Pure:
// the screen feeds it the envelopes it batched for one animation frame.
import type { RuntimeEnvelope } from "../ipc/chat";

// "interrupted": the back end went away while the turn ran; what arrived stays.
export type TurnStatus = "running" | "done" | "error" | "cancelled" | "interrupted";

export interface ThinkingBlock {
  kind: "thinking";
  id: string;
  text: string;
  finished: boolean;
}

// A call held for the user goes waiting-approval → running → done (or failed), or
// waiting-approval → denied; it is never shown as approved without having run. A
// request whose turn is gone without an answer (the program restarted) has lapsed.
export type ToolStatus = "running" | "done" | "failed" | "waiting-approval" | "denied" | "lapsed";

export interface ToolCard {
  kind: "tool";
  id: string;
  callId: string;
  name: string;
  description: string;
  input: unknown;
  status: ToolStatus;
  progress: string;
  output: string;
  executionId?: string;
  escalationId?: string;
  note?: string;
}

export interface TextBlock {
  kind: "text";
  id: string;
  text: string;
}

export type TurnItem = ThinkingBlock | ToolCard | TextBlock;

export type ApprovalKind = "tool" | "mcp" | "cli";
export type ApprovalState = "pending" | "answering" | "approved" | "denied";

export interface Approval {
  kind: ApprovalKind;
  // The call id for tool and MCP approvals, the escalation id for shell escalations.
  id: string;
  title: string;
  description: string;
  detail: string;
  scopes: string[];
  executionId?: string;
  // The register's own id of an MCP approval: answering by it reaches exactly this
  // request, where a provider's call id may repeat in another session.
  approvalId?: string;
  // What the server says its MCP tool does: only reads, or may destroy. Hints only.
  readOnly?: boolean;
  destructive?: boolean;
  state: ApprovalState;
  error?: string;
}

export interface TurnError {
  title: string;
  detail: string;
  hint: string;
  // The back end's classification, which picks the page's sentence for the failure.
  category?: string;
  statusCode?: number;
}

export interface TurnView {
  sessionId: string;
  userText: string;
  status: TurnStatus;
  items: TurnItem[];
  approvals: Approval[];
  finalText: string;
  error?: TurnError;
  // Where the stream currently writes: index into items, or -1.
  openText: number;
  openThinking: number;
  nextId: number;
}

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

function asRecord(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function str(value: unknown): string {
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
function parsedContent(content: unknown): Record<string, unknown> {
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

function withItem(view: TurnView, index: number, item: TurnItem): TurnItem[] {
  const items = view.items.slice();
  items[index] = item;
  return items;
}

function findTool(view: TurnView, callId: string): number {
  for (let i = view.items.length - 1; i >= 0; i--) {
    const item = view.items[i];
    if (item && item.kind === "tool" && item.callId === callId) return i;
  }
  return -1;
}

function findToolBy(view: TurnView, test: (card: ToolCard) => boolean): number {
  for (let i = view.items.length - 1; i >= 0; i--) {
    const item = view.items[i];
    if (item && item.kind === "tool" && test(item)) return i;
  }
  return -1;
}

// The read-only and destructive hints an MCP tool's approval carries, as the bar shows them.
export function toolHints(record: Record<string, unknown>): Pick<Approval, "readOnly" | "destructive"> {
  return {
    ...(record.readOnlyHint === true ? { readOnly: true } : {}),
    ...(record.destructiveHint === true ? { destructive: true } : {}),
  };
}

function upsertApproval(view: TurnView, approval: Approval): Approval[] {
  const index = view.approvals.findIndex((a) => a.kind === approval.kind && a.id === approval.id);
  if (index < 0) return [...view.approvals, approval];
  const next = view.approvals.slice();
  next[index] = { ...next[index]!, ...approval, state: next[index]!.state === "pending" ? approval.state : next[index]!.state };
  return next;
}

function appendText(view: TurnView, stream: string, content: string): TurnView {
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
    return { ...view, items: withItem(view, view.openText, { ...block, text: block.text + content }) };
  }
  const block: TextBlock = { kind: "text", id: `x${view.nextId}`, text: content };
  return { ...view, items: [...view.items, block], openText: view.items.length, nextId: view.nextId + 1 };
}

function hasStreamedText(view: TurnView): boolean {
  return view.items.some((item) => item.kind === "text" && item.text !== "");
}

// The whole answer that came at the turn's end. It is what the turn shows only when
// nothing streamed; a streamed answer already holds it, and a long one kept twice costs
// the page its length again.
function withFinalText(view: TurnView, content: string): TurnView {
  if (!content || hasStreamedText(view)) return view;
  return { ...view, finalText: content };
}

function closeThinking(view: TurnView): TurnView {
  if (view.openThinking < 0) return view;
  const block = view.items[view.openThinking] as ThinkingBlock;
  return { ...view, items: withItem(view, view.openThinking, { ...block, finished: true }), openThinking: -1 };
}

function errorOf(payload: Record<string, unknown>): TurnError {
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

function checkpoint(view: TurnView, payload: Record<string, unknown>): TurnView {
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
      return { ...closeThinking(view), status: "error", error: errorOf(inner), openText: -1 };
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

export function reduceTurn(view: TurnView, envelope: RuntimeEnvelope): TurnView {
  if (envelope.sessionId && envelope.sessionId !== view.sessionId) return view;
  const payload = asRecord(envelope.payload);
  switch (envelope.eventType) {
    case "runtime:stream-start": {
      // A new model round or the answer phase: what streams next starts a new block.
      const closed = closeThinking(view);
      return { ...closed, openText: -1, status: view.status === "running" ? "running" : view.status };
    }
    case "runtime:text-delta":
      return appendText(view, str(payload.stream) || "response", str(payload.content));
    case "runtime:tool-start": {
      const callId = str(payload.callId);
      const base = { ...closeThinking(view), openText: -1 };
      if (findTool(base, callId) >= 0) return base;
      const card: ToolCard = {
        kind: "tool",
        id: `c${view.nextId}`,
        callId,
        name: str(payload.name),
        description: str(payload.description),
        input: payload.input,
        status: "running",
        progress: "",
        output: "",
      };
      return { ...base, items: [...base.items, card], nextId: view.nextId + 1 };
    }
    case "runtime:tool-update": {
      const index = findTool(view, str(payload.callId));
      if (index < 0) return view;
      const card = view.items[index] as ToolCard;
      const output = asRecord(payload.output);
      const content = outputText(output.content);
      return { ...view, items: withItem(view, index, { ...card, progress: card.progress + content }) };
    }
    case "runtime:tool-end": {
      const index = findTool(view, str(payload.callId));
      if (index < 0) return view;
      const card = view.items[index] as ToolCard;
      const output = asRecord(payload.output);
      // The user's answer to a held call, announced as its own end under the call's id:
      // the call itself goes on (or not) and ends with its own result.
      if (str(payload.name) === "confirmation") {
        if (card.status !== "waiting-approval") return view;
        return { ...view, items: withItem(view, index, { ...card, status: output.success === false ? "denied" : "running" }) };
      }
      const content = parsedContent(output.content);
      const code = str(asRecord(content.error).code);
      // A call that could not wait for the user and is held for a later run.
      const waiting =
        str(content.status) === "awaiting_escalation" || str(content.status) === "waiting-approval" || code === "MCP_APPROVAL_REQUIRED";
      let status: ToolStatus = output.success === false ? "failed" : "done";
      if (waiting) status = "waiting-approval";
      if (code === "APPROVAL_DENIED") status = "denied";
      if (code === "APPROVAL_LAPSED") status = "lapsed";
      const escalationId = str(content.escalationId) || card.escalationId;
      const executionId = str(content.executionId) || card.executionId;
      return {
        ...view,
        items: withItem(view, index, {
          ...card,
          status,
          output: outputText(output.content ?? payload.output),
          ...(escalationId ? { escalationId } : {}),
          ...(executionId ? { executionId } : {}),
        }),
      };
    }
    case "runtime:cli-execution-started":
    case "runtime:cli-execution-status": {
      // Ties a shell execution to the tool card that started it (the tool id is the call id).
      const toolId = str(payload.toolId);
      const executionId = str(payload.executionId);
      const index = toolId ? findTool(view, toolId) : -1;
      if (index < 0 || !executionId) return view;
      const card = view.items[index] as ToolCard;
      return { ...view, items: withItem(view, index, { ...card, executionId }) };
    }
    case "runtime:cli-escalation-requested": {
      const escalationId = str(payload.escalationId);
      if (!escalationId) return view;
      const executionId = str(payload.executionId);
      const scopes = Array.isArray(payload.scopeOptions)
        ? payload.scopeOptions.filter((s): s is string => typeof s === "string")
        : [];
      const summary = Array.isArray(payload.permissionSummary)
        ? payload.permissionSummary.filter((s): s is string => typeof s === "string").join("\n")
        : "";
      let next: TurnView = {
        ...view,
        approvals: upsertApproval(view, {
          kind: "cli",
          id: escalationId,
          title: str(payload.title) || str(payload.reason),
          description: [...new Set([str(payload.reason), str(payload.description)].filter(Boolean))].join(" · "),
          detail: [str(payload.commandPreview), summary].filter(Boolean).join("\n"),
          scopes: scopes.length > 0 ? scopes : ["once"],
          ...(executionId ? { executionId } : {}),
          state: "pending",
        }),
      };
      const index = findToolBy(next, (card) => card.executionId === executionId || card.escalationId === escalationId);
      if (index >= 0) {
        const card = next.items[index] as ToolCard;
        next = { ...next, items: withItem(next, index, { ...card, escalationId, status: "waiting-approval" }) };
      }
      return next;
    }
    case "runtime:cli-escalation-resolved": {
      const escalationId = str(payload.escalationId);
      const denied = str(payload.status) === "denied";
      const state: ApprovalState = denied ? "denied" : "approved";
      const approvals = view.approvals.map((a) => (a.kind === "cli" && a.id === escalationId ? { ...a, state } : a));
      const index = findToolBy(view, (card) => card.escalationId === escalationId);
      if (index < 0) return { ...view, approvals };
      const card = view.items[index] as ToolCard;
      // Only a card still waiting moves (an approved command now runs in the turn); a
      // card the user's own denial settled takes the back end's words.
      if (card.status !== "waiting-approval" && !(denied && card.status === "denied")) return { ...view, approvals };
      return {
        ...view,
        approvals,
        items: withItem(view, index, {
          ...card,
          status: denied ? "denied" : "running",
          note: denied ? str(payload.summary) || card.note : card.note,
        }),
      };
    }
    case "runtime:mcp-tool-approval-required": {
      const callId = str(payload.callId);
      if (!callId) return view;
      const approval = asRecord(payload.approval);
      const next: TurnView = {
        ...view,
        approvals: upsertApproval(view, {
          kind: "mcp",
          id: callId,
          title: str(payload.toolName) || str(payload.rawToolName),
          description: str(payload.serverName) || str(payload.serverId),
          detail: str(approval.description) || str(asRecord(approval.details).description),
          scopes: [],
          ...(str(approval.approvalId) ? { approvalId: str(approval.approvalId) } : {}),
          ...toolHints(asRecord(approval.metadata)),
          state: "pending",
        }),
      };
      // The call waits for the user while its turn holds.
      const index = findTool(next, callId);
      const card = index >= 0 ? (next.items[index] as ToolCard) : null;
      if (!card || card.status !== "running") return next;
      return { ...next, items: withItem(next, index, { ...card, status: "waiting-approval" }) };
    }
    case "runtime:mcp-tool-start": {
      // The approved call has started.
      const index = findTool(view, str(payload.callId));
      const card = index >= 0 ? (view.items[index] as ToolCard) : null;
      if (!card || card.status !== "waiting-approval") return view;
      return { ...view, items: withItem(view, index, { ...card, status: "running" }) };
    }
    case "runtime:checkpoint":
      return checkpoint(view, payload);
    case "runtime:done": {
      const closed = withFinalText(closeThinking(view), str(payload.content));
      const status: TurnStatus = str(payload.status) === "cancelled" ? "cancelled" : "done";
      return { ...closed, status, openText: -1 };
    }
    default:
      return view;
  }
}

// The user's own answer to an approval, applied before and after the channel answers:
// an approved call runs now, so its card shows it running until its result comes.
export function markApproval(view: TurnView, kind: ApprovalKind, id: string, state: ApprovalState, error?: string): TurnView {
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
  return { ...closeThinking(view), status: "cancelled", openText: -1 };
}

export function interrupted(view: TurnView): TurnView {
  if (view.status !== "running") return view;
  return { ...closeThinking(view), status: "interrupted", openText: -1 };
}

// The text the answer shows: what streamed, or the final content when nothing streamed.
export function answerText(view: TurnView): string {
  let streamed = "";
  for (const item of view.items) if (item.kind === "text") streamed += item.text;
  return streamed || view.finalText;
}

// Whether the turn's end event has been seen.
export function isEnded(view: TurnView): boolean {
  return view.status !== "running";
}

const kTurnEvents = new Set(["runtime:stream-start", "runtime:text-delta", "runtime:tool-start"]);

// Which turn an event belongs to: an answer to an approval goes to the turn that asked,
// anything else to the newest turn, and a turn the page did not start (after a reload)
// begins with its first streamed event.
export function applyTurnEvents(turns: TurnView[], batch: RuntimeEnvelope[], sessionId: string): TurnView[] {
  let list = turns;
  for (const envelope of batch) {
    if (envelope.sessionId && envelope.sessionId !== sessionId) continue;
    let index = list.length - 1;
    if (envelope.eventType === "runtime:cli-escalation-resolved") {
      const id = (envelope.payload as { escalationId?: unknown })?.escalationId;
      const found = list.findIndex((turn) => turn.approvals.some((a) => a.kind === "cli" && a.id === id));
      if (found >= 0) index = found;
    }
    const target = list[index];
    if (!target || (target.status !== "running" && kTurnEvents.has(envelope.eventType) && index === list.length - 1)) {
      if (!kTurnEvents.has(envelope.eventType)) continue;
      list = [...list, reduceTurn(startTurn(sessionId, ""), envelope)];
      continue;
    }
    const next = reduceTurn(target, envelope);
    if (next !== target) {
      list = list.slice();
      list[index] = next;
    }
  }
  return list;
}
