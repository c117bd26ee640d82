import { invoke } from "./core";

// ---- MCP servers -------------------------------------------------------------------

export type McpTransport = "stdio" | "streamable-http" | "sse";
export type McpApprovalMode = "always" | "destructive" | "never";

export interface McpServer {
  id: string;
  name: string;
  transport: string;
  command: string | null;
  args: string[] | null;
  url: string | null;
  cwd: string | null;
  enabled: boolean;
  oauth?: { vantor?: { approvalMode?: string; enabledTools?: string[] } } | null;
}

export interface McpSession {
  serverId: string;
  toolCount: number;
  resourceCount: number;
  callCount: number;
  lastUsedAt: number;
  // The protocol revision the live session speaks (null when the server named none), and
  // the one it spoke before the server lost the session and the new one settled on
  // another (only then).
  protocolVersion?: string | null;
  revisionChangedFrom?: string;
}

export interface McpList {
  servers: McpServer[];
  sessions: McpSession[];
}

export async function listMcpServers(): Promise<McpList> {
  const answer = await invoke("mcp:list");
  return { servers: answer.servers ?? [], sessions: answer.sessions ?? [] };
}

export interface McpServerInput {
  name: string;
  transport: McpTransport;
  command?: string;
  args?: string[];
  url?: string;
  cwd?: string;
  env?: Record<string, string>;
  enabled: boolean;
  approvalMode: McpApprovalMode;
}

export function addMcpServer(server: McpServerInput): Promise<unknown> {
  return invoke("mcp:add", server);
}

export function removeMcpServer(serverId: string): Promise<unknown> {
  return invoke("mcp:remove", { serverId });
}

export function setMcpServerEnabled(serverId: string, enabled: boolean): Promise<unknown> {
  return invoke(enabled ? "mcp:enable" : "mcp:disable", { serverId });
}

// A server's approval mode lives in its saved record; a save replaces the record whole.
// The server's own settings (approval mode, which tools the agent may use) live in its
// saved record; a save replaces the record whole, so the rest is sent back as it was.
function saveMcpSettings(server: McpServer, change: { approvalMode?: McpApprovalMode; enabledTools?: string[] }): Promise<unknown> {
  const oauth = { ...(server.oauth ?? {}), vantor: { ...(server.oauth?.vantor ?? {}), ...change } };
  return invoke("mcp:save", { server: { ...server, oauth } });
}

export function setMcpApprovalMode(server: McpServer, approvalMode: McpApprovalMode): Promise<unknown> {
  return saveMcpSettings(server, { approvalMode });
}

// The tools the agent may call; an empty list allows every tool of the server.
export function setMcpEnabledTools(server: McpServer, enabledTools: string[]): Promise<unknown> {
  return saveMcpSettings(server, { enabledTools });
}

export function enabledToolsOf(server: McpServer): string[] {
  const tools = server.oauth?.vantor?.enabledTools;
  return Array.isArray(tools) ? tools.filter((name): name is string => typeof name === "string") : [];
}

export interface McpListed {
  name: string;
  description?: string;
  uri?: string;
}

export interface McpTestResult {
  message: string;
  detail: string;
  // The protocol revision the server and this program settled on, where it said one.
  revision: string;
  tools: McpListed[];
  resources: McpListed[];
  templates: McpListed[];
  prompts: McpListed[];
}

function listed(response: unknown, key: string): McpListed[] {
  const result = (response as { result?: Record<string, unknown> } | null)?.result;
  const items = result?.[key];
  if (!Array.isArray(items)) return [];
  return items
    .filter((item): item is Record<string, unknown> => item !== null && typeof item === "object")
    .map((item) => ({
      name: String(item.name ?? item.uriTemplate ?? item.uri ?? ""),
      ...(typeof item.description === "string" ? { description: item.description } : {}),
      ...(typeof item.uri === "string" ? { uri: item.uri } : {}),
    }));
}

function revisionOf(response: unknown): string {
  const version = (response as { result?: { protocolVersion?: unknown } } | null)?.result?.protocolVersion;
  return typeof version === "string" ? version : "";
}

// A program that started but did not take the MCP handshake: it answered `initialize`
// with an error, or with no result a server gives. The message is what it answered.
export class McpNotAServer extends Error {
  constructor(answered: string) {
    super(answered);
    this.name = "McpNotAServer";
  }
}

// What the server answered to `initialize`, when that is no handshake: its error, or the
// answer itself. Undefined for a handshake (a result that names its protocol revision).
function refusedHandshake(response: unknown): string | undefined {
  const record = response !== null && typeof response === "object" ? (response as { error?: unknown; result?: unknown }) : {};
  if (record.error !== undefined && record.error !== null) {
    const error = record.error as { code?: unknown; message?: unknown };
    const words = typeof error.message === "string" ? error.message : JSON.stringify(record.error);
    return typeof error.code === "number" ? `${words} (${error.code})` : words;
  }
  const result = record.result as { protocolVersion?: unknown } | undefined;
  if (result !== null && typeof result === "object" && typeof result.protocolVersion === "string") return undefined;
  return JSON.stringify(response ?? null).slice(0, 500);
}

// Connects to the server and lists what it offers. A failed connection is an error
// carrying the back end's words. The back end counts any answer to `initialize` as a
// connection, so a program that only answers errors (one that echoes what it reads, or
// another protocol's server) is refused here rather than shown as connected.
export async function testMcpServer(serverId: string): Promise<McpTestResult> {
  const answer = await invoke("mcp:test", { serverId });
  const capabilities = answer.capabilities ?? {};
  const refused = refusedHandshake(capabilities.initializeResponse);
  if (refused !== undefined) throw new McpNotAServer(refused);
  return {
    message: answer.message ?? "",
    detail: typeof answer.detail === "string" ? answer.detail : "",
    revision: revisionOf(capabilities.initializeResponse),
    tools: listed(capabilities.toolsResponse, "tools"),
    resources: listed(capabilities.resourcesResponse, "resources"),
    templates: listed(capabilities.resourceTemplatesResponse, "resourceTemplates"),
    prompts: listed(capabilities.promptsResponse, "prompts"),
  };
}

export function approvalModeOf(server: McpServer): McpApprovalMode {
  const mode = (server.oauth?.vantor?.approvalMode ?? "").trim().toLowerCase();
  if (["always", "required", "require"].includes(mode)) return "always";
  if (["never", "none", "trusted"].includes(mode)) return "never";
  return "destructive";
}

// ---- A server's folders and sign-in ----------------------------------------------

// A folder as the back end names it: its real path and its path inside the workspace
// ("" for the workspace itself).
export interface RootFolder {
  path: string;
  relative: string;
}
export interface SavedFolder extends RootFolder {
  inside: boolean;
}
export interface RootsView {
  workspace: string;
  folders: SavedFolder[];
  choices: RootFolder[];
}

export async function readMcpRoots(serverId: string): Promise<RootsView> {
  const answer = await invoke("mcp:roots", { serverId });
  return {
    workspace: typeof answer.workspace === "string" ? answer.workspace : "",
    folders: Array.isArray(answer.folders) ? answer.folders : [],
    choices: Array.isArray(answer.choices) ? answer.choices : [],
  };
}

export function setMcpRoots(serverId: string, folders: string[]): Promise<unknown> {
  return invoke("mcp:set-roots", { serverId, folders });
}

// The sign-in of one HTTP server as the back end tells it; never a token.
export interface McpSignInStatus {
  signedIn: boolean;
  signInNeeded: boolean;
  issuer: string;
  scopes: string;
  // How it was signed in (the back end's grant code) and whether its token goes only with
  // a proof of this program's key.
  grant: string;
  keyBound: boolean;
}

const textOr = (value: unknown): string => (typeof value === "string" ? value : "");

export async function readMcpSignIn(serverId: string): Promise<McpSignInStatus> {
  const answer = await invoke("mcp:oauth-status", { serverId });
  return {
    signedIn: answer.signedIn === true,
    signInNeeded: answer.signInNeeded === true,
    issuer: textOr(answer.issuer),
    scopes: textOr(answer.scopes),
    grant: textOr(answer.grant),
    keyBound: answer.keyBound === true,
  };
}

// The client the owner gave, or the workload token file or identity assertion that
// signs in without a browser: the keys go as the user gave them.
export function signInMcp(serverId: string, given: Record<string, string>): Promise<unknown> {
  return invoke("mcp:sign-in", { serverId, ...given });
}

export function signOutMcp(serverId: string): Promise<unknown> {
  return invoke("mcp:sign-out", { serverId });
}

// ---- What servers ask the user ------------------------------------------------------

type JsonValue = unknown;

export interface ElicitationFieldSchema {
  type?: string;
  title?: string;
  description?: string;
  format?: string;
  enum?: JsonValue[];
  enumNames?: string[];
  oneOf?: { const: JsonValue; title?: string }[];
  anyOf?: { const: JsonValue; title?: string }[];
  items?: ElicitationFieldSchema;
  minimum?: number;
  maximum?: number;
  minLength?: number;
  maxLength?: number;
  minItems?: number;
  maxItems?: number;
  writeOnly?: boolean;
}

export interface ElicitationAsk {
  id: string;
  serverId: string;
  serverName: string;
  message: string;
  requestedSchema: { properties?: Record<string, ElicitationFieldSchema>; required?: string[] };
  // The property names in the order the server gave them (the schema's own keys come
  // sorted).
  fieldOrder?: string[];
  // The form's starting values: each field's default.
  content: Record<string, JsonValue>;
  // When the back end stops waiting for the answer (epoch ms): the call's own end, or
  // the longest a form waits where the call's clock stands still while it waits.
  expiresAt?: number;
}

export type ElicitationAction = "accept" | "decline" | "cancel";

// The asks made before the page listened for them.
export async function pendingElicitations(): Promise<ElicitationAsk[]> {
  const listed = await invoke("mcp:elicitation-pending");
  return listed?.elicitations ?? [];
}

export function answerElicitation(id: string, action: ElicitationAction, content?: Record<string, JsonValue>): Promise<unknown> {
  return invoke("mcp:elicitation-answer", { id, action, ...(content ? { content } : {}) });
}

// ---- Memory -------------------------------------------------------------------------

export interface Memory {
  id: string;
  content: string;
  type: string;
  tags: string[];
  scope: string;
  status: string;
  createdAt: number;
  updatedAt: number;
  revision: number;
}

export interface MemoryPage {
  items: Memory[];
  total: number;
  nextCursor: string | null;
}

// One page of the active memories, newest change first; `cursor` is the previous page's.
export async function listMemoryPage(cursor?: string | null, limit = 100): Promise<MemoryPage> {
  const answer = await invoke("memory:list", { limit, ...(cursor ? { cursor } : {}) });
  const items = Array.isArray(answer?.items) ? answer.items : [];
  return { items, total: typeof answer?.total === "number" ? answer.total : items.length, nextCursor: answer?.nextCursor ?? null };
}

export async function searchMemories(query: string): Promise<Memory[]> {
  const answer = await invoke("memory:search", { query, limit: 50 });
  return Array.isArray(answer) ? (answer as Memory[]) : [];
}

export function addMemory(memory: { content: string; type: string; tags: string[] }): Promise<Memory> {
  return invoke("memory:add", memory);
}

export function updateMemory(id: string, patch: { content: string; type: string; tags: string[] }): Promise<Memory> {
  return invoke("memory:update", { id, ...patch, reason: "user-edit" });
}

export function deleteMemory(id: string): Promise<unknown> {
  return invoke("memory:delete", { id });
}

export interface MemoryMaintenance {
  running: boolean;
  lastRunAt: number | null;
  lastSummary: string | null;
  lastError: string | null;
  nextScheduledAt: number | null;
  pendingMutations: number;
}

export function getMemoryMaintenance(): Promise<MemoryMaintenance> {
  return invoke("memory:maintenance-status");
}

export function runMemoryMaintenance(): Promise<unknown> {
  return invoke("memory:maintenance-run", {});
}

// ---- Skills and plugins -----------------------------------------------------------

export interface Skill {
  name: string;
  description: string;
  location: string;
  disabled: boolean;
  isBuiltin: boolean;
  sourceScope: string;
  version?: string;
  // The folder the skill's text was read from.
  folder?: string | null;
  // Set while the skill is off because its text or folder changed without the user.
  change?: SkillChange | null;
}

export interface SkillChange {
  kind: "text" | "folder";
  // The text the user had turned on, and the one there now.
  previousBody?: string | null;
  body?: string;
  previousFolder: string | null;
}

export async function listSkills(): Promise<Skill[]> {
  // With bodies, so that a skill changed behind the user's back can show what changed.
  const answer = await invoke("skills:list", { includeBody: true });
  return Array.isArray(answer) ? (answer as Skill[]) : [];
}

export function setSkillEnabled(name: string, enabled: boolean): Promise<unknown> {
  return invoke(enabled ? "skills:enable" : "skills:disable", { name });
}

export function uninstallSkill(name: string): Promise<unknown> {
  return invoke("skills:uninstall", { name });
}

export interface InstalledSkill {
  name: string;
  path: string;
  replaced: boolean;
}

export async function installSkillsFromRepo(source: string, ref?: string): Promise<InstalledSkill[]> {
  const answer = await invoke("skills:install-from-repo", { source, ...(ref ? { ref } : {}) });
  return answer.installed ?? [];
}

export interface MarketEntry {
  id: string;
  name: string;
  author: string;
  description: string;
  repo: string;
  installed: boolean;
}

export async function skillMarketplace(): Promise<MarketEntry[]> {
  const answer = await invoke("skills:marketplace", {});
  return answer.skills ?? [];
}

export function installMarketSkill(id: string): Promise<unknown> {
  return invoke("skills:market-install", { id });
}

export interface Plugin {
  id: string;
  name: string;
  version: string;
  description: string | null;
  enabled: boolean;
}

export async function listPlugins(): Promise<Plugin[]> {
  const answer = await invoke("plugins:list");
  return answer.plugins ?? [];
}

export function installPlugin(path: string): Promise<unknown> {
  return invoke("plugins:install", { path });
}

export function setPluginEnabled(pluginId: string, enabled: boolean): Promise<unknown> {
  return invoke("plugins:set-enabled", { pluginId, enabled });
}

export function uninstallPlugin(pluginId: string): Promise<unknown> {
  return invoke("plugins:uninstall", { pluginId });
}

export const kPluginsChanged = "plugins:changed";

// ---- Teams ---------------------------------------------------------------------------

export interface TeamSession {
  id: string;
  title: string;
  objective: string;
  status: string;
  coordinatorMemberId: string | null;
  updatedAt: number;
}

export interface TeamMember {
  id: string;
  displayName: string;
  // "team_coordinator" for the coordinator the back end adds by itself.
  sourceKind?: string;
  roleId?: string;
  status?: string;
  currentTaskId: string | null;
  lastError: string | null;
}

export interface TeamTask {
  id: string;
  title?: string | null;
  objective: string;
  status: string;
  memberId: string | null;
  dependsOnTaskIds: string[];
  progressPercent: number | null;
  failureReason: string | null;
  resultSummary: string | null;
}

export interface TeamMessage {
  id: string;
  body: string;
  fromMemberId: string | null;
  fromKind: string;
  toMemberId: string | null;
  createdAt: number;
}

export interface ReviewDocket {
  id: string;
  title: string;
  summary: string;
  body: string;
  status: string;
  riskLevel: string;
  sessionId: string | null;
  taskId: string | null;
  sourceKind: string;
}

const listOf = <T,>(answer: unknown): T[] => (Array.isArray(answer) ? (answer as T[]) : []);

export async function listTeamSessions(): Promise<TeamSession[]> {
  return listOf<TeamSession>(await invoke("team-runtime:list-sessions"));
}

export async function listTeamMembers(sessionId: string): Promise<TeamMember[]> {
  return listOf<TeamMember>(await invoke("team-runtime:list-members", { sessionId }));
}

export async function listTeamTasks(sessionId: string): Promise<TeamTask[]> {
  return listOf<TeamTask>(await invoke("team-runtime:list-tasks", { sessionId }));
}

// The latest `limit` messages, oldest first.
export async function listTeamMessages(sessionId: string, limit: number): Promise<TeamMessage[]> {
  return listOf<TeamMessage>(await invoke("team-runtime:list-messages", { sessionId, limit }));
}

export function sendTeamMessage(sessionId: string, body: string, toMemberId?: string): Promise<TeamMessage> {
  return invoke("team-runtime:send-message", { sessionId, body, ...(toMemberId ? { toMemberId } : {}) });
}

export async function listReviewDockets(sessionId?: string): Promise<ReviewDocket[]> {
  return listOf<ReviewDocket>(await invoke("review:dockets:list", sessionId ? { sessionId } : {}));
}

export type ReviewDecision = "approve" | "request_changes" | "reject";

export function decideReviewDocket(docketId: string, decision: ReviewDecision, comment: string): Promise<unknown> {
  return invoke("review:dockets:decide", { docketId, decision, ...(comment.trim() ? { comment: comment.trim() } : {}) });
}

// The runtime's own events arrive in one envelope; team changes are told apart by type.
export const kRuntimeEvent = "runtime:event";

export interface RuntimeEnvelope {
  eventType: string;
  payload: Record<string, unknown>;
}

export interface PluginMarketEntry {
  id: string;
  name: string;
  displayName?: string | null;
  author: string;
  description: string;
  repo: string;
  version?: string | null;
  capabilities: string[];
  packageUrl?: string | null;
  installed: boolean;
  error?: string | null;
}

export async function pluginMarketplace(): Promise<PluginMarketEntry[]> {
  const answer = await invoke("plugins:marketplace", {});
  return answer.plugins ?? [];
}

export function installMarketPlugin(entry: PluginMarketEntry): Promise<unknown> {
  return invoke("plugins:install-marketplace", {
    id: entry.id,
    repo: entry.repo,
    ...(entry.version ? { version: entry.version } : {}),
    ...(entry.packageUrl ? { packageUrl: entry.packageUrl } : {}),
  });
}
