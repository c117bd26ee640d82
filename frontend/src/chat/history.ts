// The stored transcript of a session: its messages and its tool calls in time order. A
// tool call that waited for the user's approval asks the back end whether it still waits,
// since the events of a past run are gone after a reload or a restart.
import { escalationOf, type ChatMessage, type ToolResultRecord } from "../ipc/chat";
import { outputText, startTurn, type ToolCard, type TurnView } from "./turn";

export type HistoryRow =
  | { kind: "message"; key: string; message: ChatMessage }
  | { kind: "turn"; key: string; turn: TurnView };

function toolTurn(sessionId: string, record: ToolResultRecord): TurnView {
  const result = record.result;
  const waiting = result.status === "awaiting_escalation" || result.status === "waiting-approval";
  const card: ToolCard = {
    kind: "tool",
    id: `r${record.id}`,
    callId: record.callId,
    name: record.toolName,
    description: "",
    input: record.arguments,
    status: record.success ? (waiting ? "waiting-approval" : "done") : "failed",
    progress: "",
    output: record.resultText || outputText(result),
    ...(typeof result.escalationId === "string" ? { escalationId: result.escalationId } : {}),
    ...(typeof result.executionId === "string" ? { executionId: result.executionId } : {}),
  };
  return { ...startTurn(sessionId, ""), status: "done", items: [card] };
}

export function historyRows(sessionId: string, messages: ChatMessage[], tools: ToolResultRecord[]): HistoryRow[] {
  const timed: { at: number; order: number; row: HistoryRow }[] = [];
  messages.forEach((message, order) => {
    if (message.role !== "user" && message.role !== "assistant") return;
    timed.push({ at: Number(message.createdAt) || 0, order, row: { kind: "message", key: `m:${message.id}`, message } });
  });
  tools.forEach((record, order) => {
    timed.push({
      at: record.createdAt,
      order: messages.length + order,
      row: { kind: "turn", key: `r:${record.id}`, turn: toolTurn(sessionId, record) },
    });
  });
  timed.sort((a, b) => a.at - b.at || a.order - b.order);
  return timed.map((entry) => entry.row);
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
          status: status === "pending" ? "waiting-approval" : status === "denied" ? "denied" : "approved",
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
