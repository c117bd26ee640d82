import { invoke, IpcError, kNoReason } from "./core";

// The logging service's state (the folder, retention and what is pending).
export interface LogStatus {
  enabled: boolean;
  logDirectory: string;
  reportDirectory: string;
  retentionDays: number;
  maxFileMb: number;
  pendingCount: number;
  uploadConfigured: boolean;
  previousUncleanShutdown: boolean;
}

export function getLogStatus(): Promise<LogStatus> {
  return invoke("logs:get-status");
}

// The newest log lines, newest first; the back end gives at most 200.
export async function getRecentLogs(limit: number): Promise<string[]> {
  const answer = await invoke("logs:get-recent", { limit });
  return Array.isArray(answer?.lines) ? answer.lines.filter((line): line is string => typeof line === "string") : [];
}

export function openLogDir(): Promise<{ success: true; path: string }> {
  return invoke("logs:open-dir");
}

// The local listener ("assistant daemon"): the port other programs on this machine reach.
export interface ListenerStatus {
  enabled: boolean;
  autoStart: boolean;
  listening: boolean;
  host: string;
  port: number;
  lastError: string | null;
  activeTaskCount: number;
  lockState: string;
  relay?: HookSettings | null;
  weixin?: HookSettings | null;
  feishu?: HookSettings | null;
}

// What a hook's turns may use beyond reading the workspace; each off unless the user
// turned it on for that hook.
export interface HookTurnTools {
  shell?: boolean;
  workflow?: boolean;
  mcp?: boolean;
}

// A hook's settings object as the listener keeps it; keys the screen does not know are
// kept as they are when it is saved.
export interface HookSettings {
  enabled?: boolean;
  endpointPath?: string;
  webhookUrl?: string;
  turnTools?: HookTurnTools;
  [key: string]: unknown;
}

export type TokenHook = "relay" | "weixin";
export type HookName = TokenHook | "feishu";

export const kListenerStatus = "assistant:daemon-status";
export const kListenerLog = "assistant:daemon-log";

export interface ListenerLogLine {
  at: string;
  level: string;
  message: string;
}

export function getListenerStatus(): Promise<ListenerStatus> {
  return invoke("assistant:daemon-status");
}

export function setListenerConfig(config: {
  host?: string;
  port?: number;
  autoStart?: boolean;
  relay?: HookSettings;
  weixin?: HookSettings;
  feishu?: HookSettings;
}): Promise<ListenerStatus> {
  return invoke("assistant:daemon-set-config", config);
}

export function startListener(config: { host?: string; port?: number } = {}): Promise<ListenerStatus> {
  return invoke("assistant:daemon-start", config);
}

export function stopListener(): Promise<ListenerStatus> {
  return invoke("assistant:daemon-stop");
}

// The secret browser pages and the extension must send to the listener's IPC routes. It
// is made afresh at each start of the listener and kept only in the user's own folder.
export function getListenerSecret(): Promise<{ secret: string; path: string }> {
  return invoke("assistant:daemon-ipc-secret");
}

// The token the relay and the WeChat hook's callers must send ("Authorization: Bearer
// <token>" or "X-Auth-Token"); made once and kept until the user asks for a new one.
export function getHookTokens(): Promise<Record<TokenHook, string>> {
  return invoke("assistant:daemon-hook-tokens");
}

export function renewHookToken(hook: TokenHook): Promise<Record<TokenHook, string>> {
  return invoke("assistant:daemon-hook-token-renew", { hook });
}

export interface UpdateCheck {
  hasUpdate: boolean;
  success?: boolean;
  message?: string;
  latestVersion?: string;
  currentVersion?: string;
  releaseUrl?: string;
  url?: string;
  notes?: string;
}

export const kUpdateAvailable = "app:update-available";

// A failed check is an answer too ({success:false, message}); the screen shows its words
// rather than an error, since nothing the user did went wrong.
export async function checkForUpdate(force: boolean): Promise<UpdateCheck> {
  try {
    return await invoke("app:check-update", { force });
  } catch (reason) {
    if (reason instanceof IpcError && reason.kind === "refused") {
      return { hasUpdate: false, success: false, message: reason.message };
    }
    throw reason;
  }
}

export function openReleasePage(url: string): Promise<unknown> {
  return invoke("app:open-release-page", { url });
}

// The cloud account as the sign-in runtime sees it.
export interface AuthState {
  status: string;
  loggedIn: boolean;
  session: { user?: { nickname?: string; phone?: string; name?: string; id?: string } } | null;
  points: { balance?: number; points?: number; total?: number } | number | null;
  lastError: string | null;
}

export const kAuthStateChanged = "auth:state-changed";

export function getAuthState(): Promise<AuthState> {
  return invoke("auth:get-state");
}

export function sendSmsCode(phone: string): Promise<unknown> {
  return invoke("vantor-auth:send-sms-code", { phone });
}

export function loginWithSms(phone: string, code: string): Promise<unknown> {
  return invoke("vantor-auth:login-sms", { phone, code });
}

export function logout(): Promise<unknown> {
  return invoke("vantor-auth:logout");
}

// Copies a file of the workspace to where the user picks in the system's save dialog.
// Null when the user closed the dialog, which the back end answers as a failure with no
// reason of its own.
export async function saveFileAs(source: string, defaultName: string): Promise<string | null> {
  try {
    const answer = await invoke("file:save-as", { source, defaultName });
    return typeof answer.path === "string" ? answer.path : null;
  } catch (error) {
    if (error instanceof IpcError && error.kind === "refused" && error.message === kNoReason) return null;
    throw error;
  }
}
