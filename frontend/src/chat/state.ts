// A conversation's state as the chat surfaces draw it, and what follows from it for the
// transcript, the composer and the approval bar.
import type { Failure } from "../ui";
import type { ChatMessage, ContextUsage, ModelChoice } from "../ipc/chat";
import { awaitsAnswer } from "./approvals";
import type { PendingAttachment } from "./Composer";
import { loadAttachments, loadDraft } from "./drafts";
import type { HistoryRow } from "./history";
import { loadModelChoice } from "./modelChoice";
import type { Approval, TurnView } from "./turn";

export type Row =
  | { kind: "message"; key: string; message: ChatMessage }
  | { kind: "turn"; key: string; turn: TurnView };

export interface ConversationState {
  // null: a new chat, made into a session by its first send.
  sessionId: string | null;
  history: HistoryRow[];
  turns: TurnView[];
  // What the transcript draws (the history, then this page's turns), and what follows from it.
  rows: Row[];
  running: boolean;
  waiting: Approval[];
  loading: boolean;
  // Why a read of the transcript failed, kept as it came so its notice is worded in the
  // page's language when shown, a switch made after it included.
  error: { reason: unknown } | null;
  usage: ContextUsage | null;
  draft: string;
  attachments: PendingAttachment[];
  sending: boolean;
  // The failure said above the conversation, worded when shown for the same reason.
  banner: Failure | null;
  model: ModelChoice | null;
  // The last thing said to screen readers.
  announcement: string;
  // Counts the sends, so the transcript brings each sent message into view.
  sent: number;
}

// What the composer holds for a session: its kept draft, attachments and model.
export function composerOf(sessionId: string | null): Pick<ConversationState, "draft" | "attachments" | "model"> {
  return { draft: loadDraft(sessionId), attachments: loadAttachments(sessionId), model: loadModelChoice(sessionId) };
}

export function initialState(sessionId: string | null): ConversationState {
  return {
    sessionId, history: [], turns: [], rows: [], running: false, waiting: [], loading: false, error: null,
    usage: null, sending: false, banner: null, announcement: "", sent: 0, ...composerOf(sessionId),
  };
}

export function derived(history: HistoryRow[], turns: TurnView[]): Pick<ConversationState, "rows" | "running" | "waiting"> {
  const rows: Row[] = [...history, ...turns.map((turn, index) => ({ kind: "turn" as const, key: `turn:${index}`, turn }))];
  return {
    rows,
    running: turns.some((turn) => turn.status === "running"),
    waiting: rows.flatMap((row) => (row.kind === "turn" ? row.turn.approvals.filter(awaitsAnswer) : [])),
  };
}
