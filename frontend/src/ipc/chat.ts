// The chat area's channels: one function per channel, with the payload shape each one
// reads (a bare id for some, an object for others) fixed here so screens cannot mix them.
import { invoke, send } from "./core";
import { events } from "./events";

export interface SessionSummary {
  id: string;
  title: string;
  updatedAt: string;
  messageCount: number;
  runtimeMode?: string;
}

export interface ArchivedSession {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  archivedAt: number | null;
  messageCount: number;
}

export interface ChatMessage {
  id: string;
  sessionId: string;
  role: string;
  content: string;
  displayContent?: string | null;
  attachment?: unknown;
  metadata?: unknown;
  createdAt: string;
}

export interface RuntimeState {
  success?: boolean;
  sessionId?: string;
  isProcessing: boolean;
  partialResponse: string;
  updatedAt?: unknown;
  error?: unknown;
  cancelRequested?: boolean;
}

export interface ContextUsage {
  estimatedEffectiveTokens: number;
  estimatedTotalTokens: number;
  compactThreshold: number;
  compactRatio: number;
  totalMessages: number;
}

export interface Attachment {
  [key: string]: unknown;
}

// The envelope every runtime event of a turn arrives in.
export interface RuntimeEnvelope {
  eventType: string;
  sessionId: string | null;
  taskId?: string | null;
  runtimeId?: string | null;
  parentRuntimeId?: string | null;
  payload: unknown;
  timestamp?: number;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

function toSummary(item: unknown): SessionSummary | undefined {
  if (!item || typeof item !== "object") return undefined;
  const record = item as Record<string, unknown>;
  const chat = (record.chatSession ?? {}) as Record<string, unknown>;
  const id = text(record.id) || text(chat.id);
  if (!id) return undefined;
  const count = Number(record.messageCount ?? record.transcriptCount ?? 0);
  return {
    id,
    title: text(chat.title) || text(record.title),
    updatedAt: text(chat.updatedAt) || text(record.updatedAt),
    messageCount: Number.isFinite(count) ? count : 0,
    ...(typeof record.runtimeMode === "string" ? { runtimeMode: record.runtimeMode } : {}),
  };
}

function toSummaries(items: unknown[]): SessionSummary[] {
  const out: SessionSummary[] = [];
  for (const item of items) {
    const summary = toSummary(item);
    if (summary) out.push(summary);
  }
  return out;
}

export async function listSessions(): Promise<SessionSummary[]> {
  const answer = await invoke("sessions:list", {});
  return toSummaries(Array.isArray(answer) ? answer : []);
}

export interface SessionPage {
  sessions: SessionSummary[];
  // Sessions in the whole list, and where the next page starts (null: this was the last).
  total: number;
  nextOffset: number | null;
}

// One page of the session list, newest first. A back end that answers the whole list
// instead is one page holding everything.
export async function listSessionsPage(offset: number, limit: number): Promise<SessionPage> {
  const answer = await invoke("sessions:list", { offset, limit });
  const record = answer && typeof answer === "object" && !Array.isArray(answer) ? (answer as Record<string, unknown>) : null;
  const sessions = toSummaries(Array.isArray(answer) ? answer : Array.isArray(record?.items) ? (record.items as unknown[]) : []);
  const total = Number(record?.total);
  const next = record?.nextOffset;
  return {
    sessions,
    total: Number.isFinite(total) ? total : sessions.length,
    nextOffset: typeof next === "number" && next > offset ? next : null,
  };
}

export async function listArchivedSessions(): Promise<ArchivedSession[]> {
  const answer = await invoke("chat:list-archived-sessions", {});
  const items = Array.isArray(answer)
    ? answer
    : Array.isArray((answer as { sessions?: unknown })?.sessions)
      ? (answer as { sessions: unknown[] }).sessions
      : [];
  return items.filter((item): item is ArchivedSession => !!item && typeof (item as ArchivedSession).id === "string");
}

export async function createSession(title: string): Promise<SessionSummary> {
  const record = await invoke("chat:create-session", title);
  return {
    id: text(record.id),
    title: text(record.title),
    updatedAt: text(record.updatedAt),
    messageCount: 0,
  };
}

export async function renameSession(sessionId: string, title: string): Promise<void> {
  await invoke("chat:rename-session", { sessionId, title });
}

export async function forkSession(sessionId: string): Promise<string> {
  const answer = await invoke("sessions:fork", { sessionId });
  return text(answer.forkedSessionId);
}

export async function deleteSession(sessionId: string): Promise<void> {
  await invoke("chat:delete-session", sessionId);
}

export async function archiveSession(sessionId: string): Promise<void> {
  await invoke("chat:archive-session", sessionId);
}

// Brings an archived chat back with its history; false when it was no longer archived
// (a message sent to it meanwhile has brought it back already).
export async function unarchiveSession(sessionId: string): Promise<boolean> {
  const answer = await invoke("chat:unarchive-session", sessionId);
  return answer?.success === true;
}

export async function getMessages(sessionId: string): Promise<ChatMessage[]> {
  const answer = await invoke("chat:get-messages", sessionId);
  return Array.isArray(answer) ? (answer as ChatMessage[]) : [];
}

export function getRuntimeState(sessionId: string): Promise<RuntimeState> {
  return invoke("chat:get-runtime-state", sessionId);
}

export function getContextUsage(sessionId: string): Promise<ContextUsage> {
  return invoke("chat:get-context-usage", sessionId);
}

// The model one request uses instead of the chat route: a configured source and its model.
export interface ModelChoice {
  sourceId: string;
  model: string;
}

export interface SendRequest {
  sessionId: string;
  message: string;
  attachments?: Attachment[];
  model?: ModelChoice | null;
}

export async function sendMessage(request: SendRequest): Promise<void> {
  const payload: Record<string, unknown> = { sessionId: request.sessionId, message: request.message };
  if (request.attachments && request.attachments.length > 0) payload.attachments = request.attachments;
  if (request.model) payload.modelConfig = { sourceId: request.model.sourceId, model: request.model.model };
  await send("chat:send-message", payload);
}

export async function cancelTurn(sessionId: string): Promise<void> {
  await send("chat:cancel", { sessionId });
}

// Tool confirmations and MCP approvals are both answered here, by call id.
export async function confirmTool(callId: string, confirmed: boolean): Promise<void> {
  await send("chat:confirm-tool", { callId, confirmed });
}

// The ids of the approvals that still wait for the user (the register lives in memory).
export async function pendingApprovalIds(): Promise<Set<string>> {
  const answer = (await invoke("runtime:list-approvals", {})) as { pending?: { approvalId?: unknown }[] } | null;
  return new Set((answer?.pending ?? []).map((record) => text(record.approvalId)).filter(Boolean));
}

export type EscalationScope = "once" | "session" | "always";

export async function approveEscalation(escalationId: string, scope: EscalationScope): Promise<unknown> {
  return invoke("cli-runtime:approve-escalation", { escalationId, scope });
}

export async function denyEscalation(escalationId: string, reason?: string): Promise<unknown> {
  return invoke("cli-runtime:deny-escalation", { escalationId, reason: reason ?? null });
}

export async function createInlineAttachment(dataUrl: string, fileName: string): Promise<Attachment> {
  return (await invoke("chat:create-inline-attachment", { dataUrl, fileName })).attachment ?? {};
}

export async function createPathAttachment(path: string): Promise<Attachment> {
  return (await invoke("chat:create-path-attachment", { path })).attachment ?? {};
}

export async function discardAttachments(attachments: Attachment[]): Promise<void> {
  await invoke("chat:discard-attachments", { attachments });
}

// Links from model output leave the window: the system opener shows them.
export async function openExternal(url: string): Promise<void> {
  await invoke("app:open-path", { path: url });
}

export function onRuntimeEvent(handler: (envelope: RuntimeEnvelope) => void): () => void {
  return events.on("runtime:event", (payload) => {
    if (payload && typeof payload === "object" && typeof (payload as RuntimeEnvelope).eventType === "string") {
      handler(payload as RuntimeEnvelope);
    }
  });
}

export function onSessionTitleUpdated(handler: (sessionId: string, title: string) => void): () => void {
  return events.on("chat:session-title-updated", (payload) => {
    const record = (payload ?? {}) as { sessionId?: unknown; title?: unknown };
    if (typeof record.sessionId === "string" && typeof record.title === "string") {
      handler(record.sessionId, record.title);
    }
  });
}

export interface ToolResultRecord {
  id: string;
  callId: string;
  toolName: string;
  success: boolean;
  createdAt: number;
  resultText: string;
  arguments: unknown;
  result: Record<string, unknown>;
  errorCode?: string;
}

export async function getToolResults(sessionId: string, limit = 500): Promise<ToolResultRecord[]> {
  const answer = await invoke("sessions:get-tool-results", { sessionId, limit });
  const items = Array.isArray(answer) ? answer : [];
  const out: ToolResultRecord[] = [];
  for (const item of items) {
    const record = (item ?? {}) as Record<string, unknown>;
    const payload = (record.payload ?? {}) as Record<string, unknown>;
    if (typeof record.id !== "string") continue;
    out.push({
      id: record.id,
      callId: text(record.callId),
      toolName: text(record.toolName) || text(payload.requestedToolName),
      success: record.success !== false,
      createdAt: Number(record.createdAt) || 0,
      resultText: text(record.resultText),
      arguments: payload.arguments,
      result: payload.result && typeof payload.result === "object" ? (payload.result as Record<string, unknown>) : {},
      // A call the user refused, or that lapsed unanswered, fails with that as its structured error's code.
      errorCode: text((payload.structuredError as { error?: { code?: unknown } } | null)?.error?.code),
    });
  }
  return out;
}

export interface PendingEscalation {
  escalationId: string;
  executionId: string;
  status: string;
  reason: string;
  scopes: string[];
  command: string;
}

// Whether a stored escalation still waits for the user (events of a past run are gone).
export async function escalationOf(executionId: string): Promise<PendingEscalation | null> {
  const answer = (await invoke("cli-runtime:get-execution", { executionId })) as Record<string, unknown> | null;
  const escalation = (answer?.escalation ?? null) as Record<string, unknown> | null;
  if (!escalation || typeof escalation.id !== "string") return null;
  const metadata = (escalation.metadata ?? {}) as Record<string, unknown>;
  const execution = (answer?.execution ?? {}) as { command?: unknown };
  return {
    escalationId: escalation.id,
    executionId,
    status: text(escalation.status),
    reason: text(escalation.reason),
    scopes: Array.isArray(metadata.scopeOptions) ? metadata.scopeOptions.filter((s): s is string => typeof s === "string") : [],
    command: text(metadata.commandPreview) || (Array.isArray(execution.command) ? execution.command.join(" ") : ""),
  };
}
