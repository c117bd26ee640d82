import { LiveValue } from "../app/live";
import { t, type MessageKey } from "../i18n";
import {
  addMcpServer,
  enabledToolsOf,
  listMcpServers,
  removeMcpServer,
  setMcpApprovalMode,
  setMcpEnabledTools,
  setMcpServerEnabled,
  testMcpServer,
  type McpApprovalMode,
  type McpList,
  type McpListed,
  type McpServer,
  type McpTestResult,
  type McpTransport,
} from "../ipc/agents";

export const transports: { value: McpTransport; label: MessageKey }[] = [
  { value: "stdio", label: "agents.mcp.transport.stdio" },
  { value: "streamable-http", label: "agents.mcp.transport.http" },
  { value: "sse", label: "agents.mcp.transport.sse" },
];
export const modes: { value: McpApprovalMode; label: MessageKey }[] = [
  { value: "always", label: "agents.mcp.mode.always" },
  { value: "destructive", label: "agents.mcp.mode.destructive" },
  { value: "never", label: "agents.mcp.mode.never" },
];

// The servers and their live sessions. Nothing announces a change to them, so every
// change made here reads the list again once the back end has taken it.
export const mcpServers = new LiveValue<McpList>(listMcpServers);

// A new server as the form holds it, every field as typed.
export interface ServerDraft {
  name: string;
  transport: McpTransport;
  command: string;
  args: string;
  url: string;
  cwd: string;
  mode: McpApprovalMode;
}

export const emptyDraft: ServerDraft = { name: "", transport: "stdio", command: "", args: "", url: "", cwd: "", mode: "destructive" };

// The arguments of a command, one per line, so an argument may hold spaces.
export function argumentsOf(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

// Why the draft cannot be sent yet, checked before anything reaches the back end.
export function draftProblem(draft: ServerDraft): MessageKey | undefined {
  if (!/^[A-Za-z0-9_-]+$/.test(draft.name.trim())) return "agents.mcp.nameInvalid";
  if (draft.transport === "stdio") return draft.command.trim() === "" ? "agents.mcp.commandRequired" : undefined;
  return /^https?:\/\//.test(draft.url.trim()) ? undefined : "agents.mcp.urlRequired";
}

function changed<R>(call: Promise<R>): Promise<R> {
  return call.then((answer) => {
    void mcpServers.reload();
    return answer;
  });
}

export async function addServer(draft: ServerDraft): Promise<void> {
  const local = draft.transport === "stdio";
  await changed(
    addMcpServer({
      name: draft.name.trim(),
      transport: draft.transport,
      ...(local ? { command: draft.command.trim(), args: argumentsOf(draft.args) } : { url: draft.url.trim() }),
      ...(local && draft.cwd.trim() ? { cwd: draft.cwd.trim() } : {}),
      enabled: true,
      approvalMode: draft.mode,
    }),
  );
}

export async function setMode(server: McpServer, mode: McpApprovalMode): Promise<void> {
  await changed(setMcpApprovalMode(server, mode));
}
export async function setEnabled(server: McpServer, enabled: boolean): Promise<void> {
  await changed(setMcpServerEnabled(server.id, enabled));
}
export async function removeServer(server: McpServer): Promise<void> {
  await changed(removeMcpServer(server.id));
}
// A test connects, and so starts a session the list then shows.
export const testServer = (server: McpServer): Promise<McpTestResult> => changed(testMcpServer(server.id));

// The tools ticked when the choice opens: those the server allows, or all when it allows
// every one.
export function initialChoice(server: McpServer, tools: McpListed[]): Set<string> {
  const allowed = enabledToolsOf(server);
  const names = tools.map((tool) => tool.name);
  return new Set(allowed.length ? names.filter((name) => allowed.includes(name)) : names);
}

// Every tool ticked is saved as no list at all, so a tool the server adds later is on too.
export async function saveToolChoice(server: McpServer, tools: McpListed[], chosen: Set<string>): Promise<void> {
  const every = tools.every((tool) => chosen.has(tool.name));
  await changed(setMcpEnabledTools(server, every ? [] : tools.map((tool) => tool.name).filter((name) => chosen.has(name))));
}

// How many MCP tools a chat shows the model directly, over all enabled servers together
// (the back end's default; a chat may set its own). Past it the model finds the others
// through tool search and can still call them in the same turn.
const kDirectMcpToolBudget = 24;

// Which of the chosen tools the model sees directly in a chat, and why.
export function exposureNote(count: number): string {
  const limit = String(kDirectMcpToolBudget);
  if (count <= kDirectMcpToolBudget) return t("agents.mcp.exposureAll", { count, limit });
  return t("agents.mcp.exposureSome", { limit, rest: count - kDirectMcpToolBudget });
}

// What the server runs or reaches, as one line.
export function whereOf(server: McpServer): string {
  return (server.transport === "stdio" ? [server.command, ...(server.args ?? [])].filter(Boolean).join(" ") : server.url) ?? "";
}
