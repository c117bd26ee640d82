// The view of one turn, built from the runtime events in the order they arrive. Pure:
// the screen feeds it the envelopes it batched for one animation frame.
import type { RuntimeEnvelope } from "../ipc/chat";
import type { ApprovalState, ToolCard, ToolStatus, TurnStatus, TurnView } from "./turnTypes";
import {
  appendText,
  argumentsText,
  asRecord,
  checkpoint,
  closeText,
  closeThinking,
  findTool,
  findToolBy,
  mcpFacts,
  outputText,
  parsedContent,
  startTurn,
  str,
  toolHints,
  upsertApproval,
  withFinalText,
  withItem,
} from "./turnView";

export type * from "./turnTypes";
export { answerKeptUnsaved, answerText, argumentsText, cancelled, endedTurns, interrupted, markApproval, mcpFacts, outputText, startTurn, toolHints, unsent } from "./turnView";

// The page's own event: the user answered a form an MCP server asked for during a call
// ({serverId, action}).
export const kFormAnswered = "page:elicitation-answered";

const kFormEnd: Record<"decline" | "cancel", ToolStatus> = { decline: "declined", cancel: "cancelled" };

export function reduceTurn(view: TurnView, envelope: RuntimeEnvelope): TurnView {
  if (envelope.sessionId && envelope.sessionId !== view.sessionId) return view;
  const payload = asRecord(envelope.payload);
  switch (envelope.eventType) {
    case "runtime:stream-start": {
      // A new model round or the answer phase: what streams next starts a new block.
      const closed = closeText(closeThinking(view));
      return { ...closed, status: view.status === "running" ? "running" : view.status };
    }
    case "runtime:text-delta":
      return appendText(view, str(payload.stream) || "response", str(payload.content));
    case "runtime:tool-start": {
      const callId = str(payload.callId);
      const base = closeText(closeThinking(view));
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
      if (status === "done" && card.form) status = kFormEnd[card.form];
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
        ? payload.permissionSummary.filter((s): s is string => typeof s === "string")
        : [];
      // The back end's description already says the reason and the permissions with their
      // paths: what it says is not said again beside it, or under the command.
      const reason = str(payload.reason);
      const described = str(payload.description);
      let next: TurnView = {
        ...view,
        approvals: upsertApproval(view, {
          kind: "cli",
          id: escalationId,
          title: str(payload.title) || str(payload.reason),
          description: [described.includes(reason) ? "" : reason, described].filter(Boolean).join(" · "),
          detail: [str(payload.commandPreview), ...summary.filter((line) => !described.includes(line))].filter(Boolean).join("\n"),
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
      const metadata = asRecord(approval.metadata);
      const title = str(payload.toolName) || str(payload.rawToolName);
      const server = str(payload.serverName) || str(payload.serverId);
      // The back end's sentence about the call is one language's: the bar says it from
      // the facts, and shows the call's arguments as what it will do.
      const asked = findTool(view, callId);
      const next: TurnView = {
        ...view,
        approvals: upsertApproval(view, {
          kind: "mcp",
          id: callId,
          title,
          description: server,
          detail: asked >= 0 ? argumentsText((view.items[asked] as ToolCard).input) : "",
          scopes: [],
          ...(str(approval.approvalId) ? { approvalId: str(approval.approvalId) } : {}),
          ...toolHints(metadata),
          mcp: mcpFacts({ ...metadata, rawToolName: str(payload.rawToolName) || metadata.rawToolName }, title, server),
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
      // The call (an approved one too) has started, on this server.
      const index = findTool(view, str(payload.callId));
      const card = index >= 0 ? (view.items[index] as ToolCard) : null;
      if (!card) return view;
      const serverId = str(payload.serverId) || card.serverId;
      return {
        ...view,
        items: withItem(view, index, {
          ...card,
          ...(serverId ? { serverId } : {}),
          status: card.status === "waiting-approval" ? "running" : card.status,
        }),
      };
    }
    case kFormAnswered: {
      // The form came from the server's latest call; the call may have ended already.
      const action = str(payload.action);
      if (action !== "decline" && action !== "cancel") return view;
      const index = findToolBy(view, (card) => card.serverId === str(payload.serverId) && card.status !== "lapsed");
      if (index < 0) return view;
      const card = view.items[index] as ToolCard;
      if (card.status === "done") return { ...view, items: withItem(view, index, { ...card, form: action, status: kFormEnd[action] }) };
      if (card.status !== "running" && card.status !== "waiting-approval") return view;
      return { ...view, items: withItem(view, index, { ...card, form: action }) };
    }
    case "runtime:checkpoint":
      return checkpoint(view, payload);
    case "runtime:done": {
      const closed = closeText(withFinalText(closeThinking(view), str(payload.content)));
      const status: TurnStatus = str(payload.status) === "cancelled" ? "cancelled" : "done";
      return { ...closed, status };
    }
    default:
      return view;
  }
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
