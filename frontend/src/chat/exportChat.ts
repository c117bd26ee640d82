import { t } from "../i18n";
import { when } from "../i18n/format";
import type { ChatMessage } from "../ipc/chat";
import { saveManuscript } from "../ipc/manuscripts";
import { saveFileAs } from "../ipc/system";
import { errorText } from "../ui";
import { draftName } from "./AnswerActions";
import { messageText } from "./history";
import type { Row } from "./state";
import { stepName, statusKey } from "./TurnParts";
import { answerText, type ToolCard } from "./turn";

export type ExportFormat = "markdown" | "json";

export interface ExportedStep {
  name: string;
  title: string;
  status: ToolCard["status"];
  input: unknown;
  output: string;
}

export interface ExportedMessage {
  role: "user" | "assistant";
  text: string;
  createdAt?: string;
  // What the message was sent with: the knowledge items and subjects it cites.
  references?: unknown[];
  steps?: ExportedStep[];
  error?: string;
}

export interface ExportedConversation {
  title: string;
  sessionId: string;
  exportedAt: string;
  messages: ExportedMessage[];
}

function storedReferences(message: ChatMessage): unknown[] | undefined {
  const metadata = message.metadata;
  if (!metadata || typeof metadata !== "object") return undefined;
  const references = (metadata as { references?: unknown }).references;
  return Array.isArray(references) && references.length > 0 ? references : undefined;
}

// The conversation as the transcript holds it: stored messages, the calls stored with
// them, and this page's turns, in order.
export function conversationOf(title: string, sessionId: string, rows: Row[], now = new Date()): ExportedConversation {
  const messages: ExportedMessage[] = [];
  for (const row of rows) {
    if (row.kind === "message") {
      const message = row.message;
      const references = storedReferences(message);
      messages.push({
        role: message.role === "user" ? "user" : "assistant",
        text: messageText(message),
        ...(message.createdAt ? { createdAt: message.createdAt } : {}),
        ...(references ? { references } : {}),
      });
      continue;
    }
    const turn = row.turn;
    if (turn.userText) messages.push({ role: "user", text: turn.userText });
    const steps = turn.items.flatMap((item) =>
      item.kind === "tool"
        ? [{ name: item.name, title: stepName(item.name), status: item.status, input: item.input ?? null, output: item.output }]
        : [],
    );
    const text = answerText(turn);
    if (!text && steps.length === 0 && !turn.error) continue;
    // Calls stored apart from their answer belong to the assistant message they came in.
    const last = messages.at(-1);
    if (!text && !turn.error && last?.role === "assistant") {
      last.steps = [...(last.steps ?? []), ...steps];
      continue;
    }
    messages.push({
      role: "assistant",
      text,
      ...(steps.length > 0 ? { steps } : {}),
      ...(turn.error ? { error: turn.error.title } : {}),
    });
  }
  return { title, sessionId, exportedAt: now.toISOString(), messages };
}

// A fence longer than any run of backticks inside, so the text cannot close it early.
function fenced(text: string, lang = ""): string {
  const longest = Math.max(2, ...Array.from(text.matchAll(/`+/g), (match) => match[0].length));
  const fence = "`".repeat(longest + 1);
  return `${fence}${lang}\n${text}\n${fence}`;
}

function referenceLine(reference: unknown): string {
  if (!reference || typeof reference !== "object") return `- ${String(reference)}`;
  const record = reference as Record<string, unknown>;
  const name = [record.title, record.name, record.fileName, record.sourceName].find((value) => typeof value === "string" && value);
  const id = [record.id, record.itemId, record.assetId, record.memberId].find((value) => typeof value === "string" && value);
  return `- ${String(name ?? id ?? JSON.stringify(reference))}${name && id ? ` (${String(id)})` : ""}`;
}

export function conversationMarkdown(conversation: ExportedConversation): string {
  const parts = [`# ${conversation.title}`, `> ${t("chat.export.exportedAt", { when: when(conversation.exportedAt) })}`];
  for (const message of conversation.messages) {
    parts.push(`## ${message.role === "user" ? t("chat.you") : t("chat.assistant")}`);
    for (const step of message.steps ?? []) {
      const input = typeof step.input === "string" ? step.input : JSON.stringify(step.input, null, 2);
      parts.push(`**${step.title}** · ${t(statusKey[step.status])}`);
      if (input && input !== "null") parts.push(fenced(input, typeof step.input === "string" ? "" : "json"));
      if (step.output) parts.push(`${t("chat.tool.output")}:\n\n${fenced(step.output)}`);
    }
    if (message.text) parts.push(message.text);
    if (message.error) parts.push(`> ${message.error}`);
    if (message.references) parts.push(`${t("chat.export.references")}:\n\n${message.references.map(referenceLine).join("\n")}`);
  }
  return `${parts.join("\n\n")}\n`;
}

export function conversationText(conversation: ExportedConversation, format: ExportFormat): string {
  return format === "json" ? `${JSON.stringify(conversation, null, 2)}\n` : conversationMarkdown(conversation);
}

function stamp(now: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} ${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
}

// Writes the export into the workspace first, so it is never lost to a closed dialog or
// a failed copy, then offers the system's save dialog for a copy where the user wants it.
// Answers what to tell the user, worded when it is shown.
export async function saveConversation(
  conversation: ExportedConversation,
  format: ExportFormat,
): Promise<{ ok: boolean; text: () => string }> {
  const name = `${draftName(conversation.title, t("chat.export.name"))} ${stamp(new Date(conversation.exportedAt))}.${format === "json" ? "json" : "md"}`;
  const kept = `${t("chat.export.folder")}/${name}`;
  try {
    await saveManuscript(kept, conversationText(conversation, format));
  } catch (error) {
    return { ok: false, text: () => t("chat.export.failed", { reason: errorText(error) }) };
  }
  // The manuscripts list shows Markdown only: a JSON copy is named by where it lies in
  // the workspace folder, so it can be found outside the app.
  const where = format === "json" ? `manuscripts/${kept}` : kept;
  const json = format === "json";
  try {
    const copied = await saveFileAs(kept, name);
    if (copied) return { ok: true, text: () => t("chat.export.copied", { path: copied }) };
    return { ok: true, text: () => t(json ? "chat.export.keptFile" : "chat.export.kept", { path: where }) };
  } catch (error) {
    return {
      ok: false,
      text: () => t(json ? "chat.export.copyFailedFile" : "chat.export.copyFailed", { path: where, reason: errorText(error) }),
    };
  }
}
