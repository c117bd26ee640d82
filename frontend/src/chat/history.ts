// The stored transcript of a session: its messages and its tool calls in time order. A
// tool call that waited for the user's approval asks the back end whether it still waits,
// since the events of a past run are gone after a reload or a restart.
import { escalationOf, pendingApprovalIds, type ChatMessage, type ToolResultRecord } from "../ipc/chat";
import { argumentsText, mcpFacts, outputText, startTurn, toolHints, type Approval, type ToolCard, type TurnView } from "./turn";

export type HistoryRow =
  | { kind: "message"; key: string; message: ChatMessage }
  // `held`: the prompt of a call stored as waiting for the user.
  | { kind: "turn"; key: string; turn: TurnView; held?: Approval };

// How a call that never ran because of its approval ended, by its error's code.
const unanswered: Record<string, ToolCard["status"]> = { APPROVAL_DENIED: "denied", APPROVAL_LAPSED: "lapsed" };

// How the user turned away a form the call's MCP server asked for, as the back end
// stored it with the call's own result.
const turnedAway: Record<string, { status: ToolCard["status"]; form: NonNullable<ToolCard["form"]> }> = {
  declined: { status: "declined", form: "decline" },
  cancelled: { status: "cancelled", form: "cancel" },
};

function formOf(result: Record<string, unknown>) {
  const data = result.data;
  const form = data && typeof data === "object" ? (data as Record<string, unknown>).form : undefined;
  return typeof form === "string" ? turnedAway[form] : undefined;
}

function toolTurn(sessionId: string, record: ToolResultRecord): TurnView {
  const result = record.result;
  const waiting = result.status === "awaiting_escalation" || result.status === "waiting-approval";
  const form = record.success && !waiting ? formOf(result) : undefined;
  const card: ToolCard = {
    kind: "tool",
    id: `r${record.id}`,
    callId: record.callId,
    name: record.toolName,
    description: "",
    input: record.arguments,
    status: unanswered[record.errorCode ?? ""] ?? form?.status ?? (record.success ? (waiting ? "waiting-approval" : "done") : "failed"),
    progress: "",
    output: record.resultText || outputText(result),
    ...(typeof result.escalationId === "string" ? { escalationId: result.escalationId } : {}),
    ...(typeof result.executionId === "string" ? { executionId: result.executionId } : {}),
    ...(form ? { form: form.form } : {}),
  };
  return { ...startTurn(sessionId, ""), status: "done", items: [card] };
}

// A call that held its turn for the user's answer is stored as waiting until its own
// result is stored after it.
const isHeld = (record: ToolResultRecord) => record.result.status === "waiting-approval";

function heldPrompt(record: ToolResultRecord): { held?: Approval } {
  if (!isHeld(record)) return {};
  const result = record.result;
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  if (result.approvalKind === "cli") {
    const id = text(result.escalationId);
    if (!id) return {};
    const executionId = text(result.executionId);
    return {
      held: {
        kind: "cli",
        id,
        title: text(result.command),
        description: "",
        detail: text(result.command),
        scopes: ["once"],
        state: "pending",
        ...(executionId ? { executionId } : {}),
      },
    };
  }
  const title = text(result.title) || record.toolName;
  return {
    held: {
      kind: "mcp",
      id: record.callId,
      title,
      description: text(result.description),
      detail: argumentsText(record.arguments),
      scopes: [],
      ...(text(result.approvalId) ? { approvalId: text(result.approvalId) } : {}),
      ...toolHints(result),
      mcp: mcpFacts(result, title, text(result.description)),
      state: "pending",
    },
  };
}

export function historyRows(sessionId: string, messages: ChatMessage[], tools: ToolResultRecord[]): HistoryRow[] {
  const timed: { at: number; order: number; row: HistoryRow }[] = [];
  messages.forEach((message, order) => {
    if (message.role !== "user" && message.role !== "assistant") return;
    timed.push({ at: Number(message.createdAt) || 0, order, row: { kind: "message", key: `m:${message.id}`, message } });
  });
  // The user's answer is shown on the card of the call it answered, which only its own
  // result ends.
  const answer = (record: ToolResultRecord) => record.toolName === "confirmation";
  const ended = new Set(tools.filter((record) => !isHeld(record) && !answer(record)).map((record) => record.callId));
  tools.forEach((record, order) => {
    if (answer(record)) return;
    if (isHeld(record) && ended.has(record.callId)) return;
    timed.push({
      at: record.createdAt,
      order: messages.length + order,
      row: { kind: "turn", key: `r:${record.id}`, turn: toolTurn(sessionId, record), ...heldPrompt(record) },
    });
  });
  timed.sort((a, b) => a.at - b.at || a.order - b.order);
  return timed.map((entry) => entry.row);
}

// The calls of the session that still wait for the user's answer in its history. While
// the session's turn runs they belong to that turn, which takes them out of the history
// with their prompts; once no turn runs nothing will ever run them, and they show as
// lapsed.
export function takeHeldCalls(rows: HistoryRow[], turnRuns: boolean): { rows: HistoryRow[]; held: HeldCall[] } {
  const held: HeldCall[] = [];
  const kept: HistoryRow[] = [];
  for (const row of rows) {
    const card = row.kind === "turn" ? row.turn.items[0] : undefined;
    const stored = row.kind === "turn" ? row.held : undefined;
    if (row.kind !== "turn" || !card || card.kind !== "tool" || !stored) {
      kept.push(row);
    } else if (turnRuns) {
      held.push({ card, approval: stored });
    } else {
      kept.push({ ...row, turn: { ...row.turn, items: [{ ...card, status: "lapsed", output: "" }] } });
    }
  }
  return { rows: kept, held };
}

export interface HeldCall {
  card: ToolCard;
  approval: Approval;
}

// The running turn with the calls it holds for the user, each with its prompt. A shell
// escalation's prompt is completed from the back end, which keeps its wording.
export async function withHeldCalls(turn: TurnView, held: HeldCall[]): Promise<TurnView> {
  let next: TurnView = { ...turn, items: [...held.map((call) => call.card), ...turn.items] };
  if (held.length === 0) return next;
  const pending = await pendingApprovalIds().catch(() => new Set<string>());
  for (const { approval } of held) {
    let filled = approval;
    // A prompt the user answered before the reload is not offered again: the call runs.
    if (approval.kind === "mcp" && approval.approvalId && !pending.has(approval.approvalId)) continue;
    if (approval.kind === "cli" && approval.executionId) {
      const pending = await escalationOf(approval.executionId).catch(() => null);
      if (pending && pending.status !== "pending") continue;
      if (pending) {
        filled = { ...approval, title: pending.reason, detail: pending.command, scopes: pending.scopes.length > 0 ? pending.scopes : ["once"] };
      }
    }
    next = { ...next, approvals: [...next.approvals, filled] };
  }
  return next;
}

export async function restorePending(
  rows: HistoryRow[],
  isStale: () => boolean,
  update: (change: (rows: HistoryRow[]) => HistoryRow[]) => void,
): Promise<void> {
  for (const row of rows) {
    if (row.kind !== "turn") continue;
    const card = row.turn.items[0];
    if (!card || card.kind !== "tool" || card.status !== "waiting-approval" || !card.executionId) continue;
    let pending;
    try {
      pending = await escalationOf(card.executionId);
    } catch {
      continue;
    }
    if (isStale() || !pending) continue;
    const status = pending.status;
    update((current) =>
      current.map((other) => {
        if (other.key !== row.key || other.kind !== "turn") return other;
        const turn = other.turn;
        const patched: ToolCard = {
          ...card,
          escalationId: pending.escalationId,
          status: status === "pending" ? "waiting-approval" : status === "denied" ? "denied" : "lapsed",
        };
        return {
          ...other,
          turn: {
            ...turn,
            items: [patched],
            approvals:
              status === "pending"
                ? [
                    {
                      kind: "cli",
                      id: pending.escalationId,
                      title: pending.reason,
                      description: "",
                      detail: pending.command,
                      scopes: pending.scopes.length > 0 ? pending.scopes : ["once"],
                      executionId: pending.executionId,
                      state: "pending",
                    },
                  ]
                : [],
          },
        };
      }),
    );
  }
}

// What a stored message shows: its display text where it has one, else its content.
export function messageText(message: ChatMessage): string {
  const shown = typeof message.displayContent === "string" && message.displayContent ? message.displayContent : "";
  return shown || (typeof message.content === "string" ? message.content : "");
}
