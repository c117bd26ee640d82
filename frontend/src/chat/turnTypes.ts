// What a turn's view is made of: the user's message, what streamed, the calls and their
// approvals, and how the turn ended.
import type { StreamedText } from "./blocks";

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
// request whose turn is gone without an answer (the program restarted) has lapsed. A
// call whose MCP server asked the user for a form that the user declined or cancelled
// ends declined or cancelled, whatever the server made of it.
export type ToolStatus = "running" | "done" | "failed" | "waiting-approval" | "denied" | "lapsed" | "declined" | "cancelled";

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
  // The MCP server the call went to, and how the user answered its form, if declined or
  // cancelled.
  serverId?: string;
  form?: "decline" | "cancel";
}

export interface TextBlock {
  kind: "text";
  id: string;
  text: string;
  // The same text as the transcript draws it while it streams: its finished pieces and
  // the tail after them, so a delta is drawn without reading the whole answer.
  stream?: StreamedText;
}

export type TurnItem = ThinkingBlock | ToolCard | TextBlock;

export type ApprovalKind = "tool" | "mcp" | "cli";
export type ApprovalState = "pending" | "answering" | "approved" | "denied";

export interface McpFacts {
  server: string;
  tool: string;
  toolTitle?: string;
}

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
  // Of an MCP call: the tool by its name on its server and the title the server gives
  // it, and the server's name, which the bar words in the page's language.
  mcp?: McpFacts;
  state: ApprovalState;
  // Why the last answer was not taken, kept as it came so the bar words it in the page's
  // language when shown.
  error?: { reason: unknown };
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
