// Every channel the page calls, with the request it sends and the answer it reads: the
// one place a channel's name is written. `invoke` takes only these names and types its
// payload and answer from here, and a test holds the names against the channels the back
// end serves. An answer type is the answer as the page reads it: where a reader checks
// each member itself, the answer is `unknown` or `Partial`.

import type { ElicitationAction, ElicitationAsk, InstalledSkill, MarketEntry, McpList, McpServer, McpServerInput, McpSignInStatus, Memory, MemoryMaintenance, MemoryPage, Plugin, PluginMarketEntry, ReviewDecision, RootsView, TeamMessage } from "./agents";
import type { OpenedFile, StartupMigrationStatus } from "./app";
import type { BackupSettings, BackupSettingsChange, BackupStatus, BackupTarget, RestoreItem, RestoreItemKind, RestoreOutcome, RestorePlan, RestoreScope, Snapshot, SnapshotCounts, StorageKeys, TargetTest } from "./backup";
import type { Attachment, ContextUsage, EscalationScope, RuntimeState } from "./chat";
import type { ExportedBundle } from "./diagnostics";
import type { JsonObject } from "./json";
import type { TaskIntent } from "./kestrix";
import type { BatchDeleteAnswer, Citation, DocumentSource, IndexStatus, KnowledgePage, ListPageRequest, SearchAnswer } from "./knowledge";
import type { CoverAsset, ImportAnswer, ManuscriptEntry, MediaAsset, MediaPage, MediaPreview } from "./library";
import type { SubmitAnswer } from "./media";
import type { ConfiguredSource, Readiness, SourceInput } from "./readiness";
import type { PickedDir, Settings } from "./settings";
import type { AuthState, HookSettings, ListenerStatus, LogStatus, TokenHook, UpdateCheck } from "./system";
import type { EditorRuntimeState, PackageState, StateAnswer } from "./video";

// A request that carries nothing (sent as `{}`).
export type None = Record<never, never>;

export interface Channels {
  // ---- agents
  "mcp:add": { request: McpServerInput; answer: unknown };
  "mcp:disable": { request: { serverId: string }; answer: unknown };
  "mcp:elicitation-answer": { request: { content?: Record<string, unknown>; id: string; action: ElicitationAction }; answer: unknown };
  "mcp:elicitation-pending": { request: None; answer: { elicitations?: ElicitationAsk[] } | null };
  "mcp:enable": { request: { serverId: string }; answer: unknown };
  "mcp:list": { request: None; answer: Partial<McpList> };
  "mcp:oauth-status": { request: { serverId: string }; answer: Partial<McpSignInStatus> };
  "mcp:remove": { request: { serverId: string }; answer: unknown };
  "mcp:roots": { request: { serverId: string }; answer: Partial<RootsView> };
  "mcp:save": { request: { server: McpServer }; answer: unknown };
  "mcp:set-roots": { request: { serverId: string; folders: string[] }; answer: unknown };
  // The client, workload token file or identity assertion the user gave, as given.
  "mcp:sign-in": { request: { serverId: string; [key: string]: string }; answer: unknown };
  "mcp:sign-out": { request: { serverId: string }; answer: unknown };
  "mcp:test": { request: { serverId: string }; answer: { message?: string; detail?: unknown; capabilities?: Record<string, unknown> } };
  "memory:add": { request: { content: string; type: string; tags: string[] }; answer: Memory };
  "memory:delete": { request: { id: string }; answer: unknown };
  "memory:list": { request: { cursor?: string; limit: number }; answer: Partial<MemoryPage> };
  "memory:maintenance-run": { request: None; answer: unknown };
  "memory:maintenance-status": { request: None; answer: MemoryMaintenance };
  "memory:search": { request: { query: string; limit: number }; answer: unknown };
  "memory:update": { request: { reason: string; content: string; type: string; tags: string[]; id: string }; answer: Memory };
  "plugins:install": { request: { path: string }; answer: unknown };
  "plugins:install-marketplace": { request: { packageUrl?: string; version?: string; id: string; repo: string }; answer: unknown };
  "plugins:list": { request: None; answer: { plugins?: Plugin[] } };
  "plugins:marketplace": { request: None; answer: { plugins?: PluginMarketEntry[] } };
  "plugins:set-enabled": { request: { pluginId: string; enabled: boolean }; answer: unknown };
  "plugins:uninstall": { request: { pluginId: string }; answer: unknown };
  "review:dockets:decide": { request: { comment?: string; docketId: string; decision: ReviewDecision }; answer: unknown };
  "review:dockets:list": { request: { sessionId?: string }; answer: unknown };
  "skills:disable": { request: { name: string }; answer: unknown };
  "skills:enable": { request: { name: string }; answer: unknown };
  "skills:install-from-repo": { request: { ref?: string; source: string }; answer: { installed?: InstalledSkill[] } };
  "skills:list": { request: { includeBody: boolean }; answer: unknown };
  "skills:market-install": { request: { id: string }; answer: unknown };
  "skills:marketplace": { request: None; answer: { skills?: MarketEntry[] } };
  "skills:uninstall": { request: { name: string }; answer: unknown };
  "team-runtime:list-members": { request: { sessionId: string }; answer: unknown };
  "team-runtime:list-messages": { request: { sessionId: string; limit?: number }; answer: unknown };
  "team-runtime:list-sessions": { request: None; answer: unknown };
  "team-runtime:list-tasks": { request: { sessionId: string }; answer: unknown };
  "team-runtime:send-message": { request: { toMemberId?: string; sessionId: string; body: string }; answer: TeamMessage };
  // ---- app
  "app:get-version": { request: None; answer: string };
  "app:startup-migration-start": { request: None; answer: StartupMigrationStatus };
  "app:startup-migration-status": { request: None; answer: StartupMigrationStatus };
  "app:take-opened-files": { request: None; answer: { files?: OpenedFile[] } };
  // ---- backup
  "backup:check": { request: { snapshotId?: string }; answer: { ok: boolean; damaged: string[]; error?: string } };
  "backup:export-all": { request: { path: string; includeSecrets?: boolean; passphrase?: string }; answer: { path: string; bytes: number; format: string } };
  "backup:get-settings": { request: None; answer: BackupSettings };
  "backup:import": { request: { path: string; passphrase?: string; workspaceFolder?: string }; answer: { restartRequired: boolean; counts?: SnapshotCounts } };
  "backup:list-items": { request: { snapshotId: string; kind: RestoreItemKind }; answer: { items?: RestoreItem[] } };
  "backup:list-snapshots": { request: None; answer: { snapshots?: Snapshot[] } };
  "backup:plan-restore": { request: { snapshotId: string; scope: RestoreScope }; answer: RestorePlan };
  "backup:restart": { request: None; answer: { restarting: boolean } };
  "backup:restore": { request: { snapshotId: string; scope: RestoreScope; confirmed: true }; answer: RestoreOutcome };
  "backup:run-now": { request: None; answer: { started: boolean; running?: boolean } };
  "backup:save-settings": { request: BackupSettingsChange; answer: BackupSettings };
  "backup:status": { request: None; answer: BackupStatus };
  "backup:test-target": { request: { target?: BackupTarget; password?: string; storageKeys?: StorageKeys }; answer: TargetTest };
  // ---- chat
  "app:open-path": { request: { path: string }; answer: { success: true; path: string } };
  "chat:archive-session": { request: string; answer: unknown };
  "chat:cancel": { request: { sessionId: string }; answer: null };
  "chat:confirm-tool": { request: { callId: string; confirmed: boolean }; answer: null };
  "chat:create-inline-attachment": { request: { dataUrl: string; fileName: string }; answer: { attachment?: Attachment } };
  "chat:create-path-attachment": { request: { path: string }; answer: { attachment?: Attachment } };
  "chat:create-session": { request: string; answer: Record<string, unknown> };
  "chat:delete-session": { request: string; answer: unknown };
  "chat:discard-attachments": { request: { attachments: Attachment[] }; answer: unknown };
  "chat:get-context-usage": { request: string; answer: ContextUsage };
  "chat:get-messages": { request: string; answer: unknown };
  "chat:get-runtime-state": { request: string; answer: RuntimeState };
  "chat:list-archived-sessions": { request: None; answer: unknown };
  "chat:rename-session": { request: { sessionId: string; title: string }; answer: unknown };
  "chat:send-message": { request: Record<string, unknown>; answer: null };
  "chat:unarchive-session": { request: string; answer: { success?: unknown } | null };
  "cli-runtime:approve-escalation": { request: { escalationId: string; scope: EscalationScope }; answer: unknown };
  "cli-runtime:deny-escalation": { request: { escalationId: string; reason: string | null }; answer: unknown };
  "cli-runtime:get-execution": { request: { executionId: string }; answer: unknown };
  "runtime:list-approvals": { request: None; answer: unknown };
  "sessions:fork": { request: { sessionId: string }; answer: { forkedSessionId?: string } };
  "sessions:get-tool-results": { request: { sessionId: string; limit: number }; answer: unknown };
  "sessions:list": { request: None | { offset: number; limit: number }; answer: unknown };
  // ---- diagnostics
  "logs:dismiss-report": { request: { reportId: string }; answer: unknown };
  "logs:export-bundle": { request: { reportId?: string }; answer: ExportedBundle };
  "logs:get-status": { request: None; answer: LogStatus & { damagedFiles?: unknown } };
  "logs:list-pending-reports": { request: None; answer: unknown };
  "logs:set-upload-consent": { request: { consent: string; autoSendSameCrash: boolean }; answer: unknown };
  "logs:upload-report": { request: { reportId: string }; answer: unknown };
  // ---- kestrix
  "background-tasks:cancel": { request: { taskId: string }; answer: unknown };
  "background-tasks:list": { request: None; answer: unknown };
  "kestrix:profile:get-bundle": { request: None; answer: unknown };
  "kestrix:profile:onboarding-status": { request: None; answer: unknown };
  "kestrix:profile:onboarding-turn": { request: { input: string }; answer: unknown };
  "kestrix:profile:update-doc": { request: { docType: string; markdown: string; reason: string }; answer: unknown };
  "kestrix:runner-list-job-executions": { request: None; answer: unknown };
  "kestrix:runner-list-scheduled": { request: None; answer: unknown };
  "kestrix:runner-remove-scheduled": { request: { taskId: string }; answer: unknown };
  "kestrix:runner-run-scheduled-now": { request: { taskId: string }; answer: unknown };
  "kestrix:runner-set-scheduled-enabled": { request: { taskId: string; enabled: boolean }; answer: unknown };
  "kestrix:runner-start": { request: { intervalMinutes: number; maxAutomationPerTick: number; heartbeatEnabled: boolean }; answer: unknown };
  "kestrix:runner-stop": { request: None; answer: unknown };
  "kestrix:task-confirm": { request: { draftId: string; confirm: boolean }; answer: unknown };
  "kestrix:task-create": { request: { intent: TaskIntent; previewToken: string }; answer: unknown };
  "kestrix:task-list": { request: None; answer: unknown };
  "kestrix:task-preview": { request: { intent: TaskIntent }; answer: unknown };
  "kestrix:task-update": { request: { baseVersion?: string; jobDefinitionId: string; reason: string; patch: Record<string, unknown> }; answer: unknown };
  // ---- knowledge
  "knowledge:delete-batch": { request: { items: { id: string; kind: string }[] }; answer: BatchDeleteAnswer };
  "knowledge:docs:add-files": { request: None; answer: unknown };
  "knowledge:docs:add-folder": { request: None; answer: unknown };
  "knowledge:docs:delete-source": { request: string; answer: unknown };
  "knowledge:docs:list": { request: None; answer: DocumentSource[] };
  "knowledge:get-index-status": { request: None; answer: IndexStatus };
  "knowledge:get-item-detail": { request: { itemId: string; kind: string }; answer: Record<string, unknown> };
  "knowledge:grep": { request: { sourceIds?: string[]; kinds?: ("note" | "clip" | "file" | "document" | "media")[]; query: string; limit: number }; answer: SearchAnswer };
  "knowledge:ingest-document-source": {
    request: { name?: string; kind: "tracked-folder"; rootPath: string } | { name?: string; kind: "copied-file"; paths: string[] };
    answer: { source: DocumentSource };
  };
  "knowledge:ingest-entry": { request: { kind: string; source: { appId: string }; content: { title: string; text: string } }; answer: { entryId: string } };
  "knowledge:list-page": { request: ListPageRequest; answer: KnowledgePage };
  "knowledge:read": { request: { sourceId: string; anchorId: string } | { sourceId: string; blockId: string | null | undefined }; answer: Citation };
  "knowledge:rebuild-catalog": { request: { mode: "full"; includeVisualIndex: boolean } | { sourceId?: string; mode: "fts" }; answer: { mode: string } };
  // ---- library
  "cover:list": { request: None; answer: { assets: CoverAsset[] } };
  "file:show-in-folder": { request: { source: string }; answer: unknown };
  "knowledge:ingest-media-assets": { request: { source: { appId: string }; items: { source: string; title?: string }[] }; answer: ImportAnswer };
  "manuscripts:list": { request: None; answer: ManuscriptEntry[] };
  "media:bind": { request: { assetId: string; manuscriptPath?: string; role?: "image" | "cover" }; answer: { asset: MediaAsset } };
  "media:delete": { request: { assetId: string }; answer: unknown };
  "media:import-files": { request: None; answer: ImportAnswer };
  "media:list": { request: { cursor?: string; kind?: "image" | "video" | "audio"; source?: string; projectId?: string; sinceMs?: number; limit: number }; answer: Partial<MediaPage> };
  "media:previews": { request: { assetIds: string[] }; answer: { previews?: MediaPreview[] } };
  // ---- manuscripts
  "chat:getOrCreateContextSession": { request: { contextType: string; contextId: string; title: string; metadata: { associatedPackageFilePath: string; associatedPackageKind: string; associatedPackageTitle: string; currentAuthoringProjectPath: string; currentAuthoringContentPath: string; currentAuthoringProjectKind: string } }; answer: unknown };
  "manuscripts:accept-write-proposal": { request: Record<string, unknown>; answer: unknown };
  "manuscripts:apply-richpost-page-plan": { request: Record<string, unknown>; answer: unknown };
  "manuscripts:attach-package-file": { request: { filePath: string; sourcePath: string }; answer: unknown };
  "manuscripts:create-file": { request: Record<string, unknown>; answer: unknown };
  "manuscripts:create-folder": { request: { parentPath: string; name: string }; answer: unknown };
  "manuscripts:delete": { request: string; answer: unknown };
  "manuscripts:get-package-state": { request: string; answer: unknown };
  "manuscripts:get-post-bindings": { request: { filePath: string }; answer: unknown };
  "manuscripts:get-write-proposal": { request: { filePath: string }; answer: unknown };
  "manuscripts:make-short-video": { request: { filePath: string }; answer: unknown };
  "manuscripts:move": { request: { sourcePath: string; targetDir: string }; answer: unknown };
  "manuscripts:pick-richpost-export-path": { request: { filePath: string }; answer: unknown };
  "manuscripts:read": { request: string; answer: unknown };
  "manuscripts:read-post-variant": { request: { filePath: string; platform: string }; answer: unknown };
  "manuscripts:reject-write-proposal": { request: { filePath: string }; answer: unknown };
  "manuscripts:rename": { request: { oldPath: string; newName: string }; answer: unknown };
  "manuscripts:render-richpost-pages": { request: { fontScale?: number; lineHeightScale?: number; filePath: string }; answer: unknown };
  "manuscripts:save": { request: Record<string, unknown>; answer: unknown };
  "manuscripts:save-post-variant": { request: Record<string, unknown>; answer: unknown };
  "manuscripts:save-richpost-card-preview": { request: { filePath: string; dataBase64: string }; answer: unknown };
  "manuscripts:save-richpost-export-archive": { request: { outputPath: string; entries: { name: string; dataBase64: string }[] }; answer: unknown };
  // ---- mcpResults
  "mcp:call": { request: { serverId: string; method: string; params: { uri: string } }; answer: { response?: { result?: { contents?: unknown } } } };
  // ---- media
  "generation:cancel-job": { request: { jobId: string }; answer: { success: true; jobId: string; status: string } };
  "generation:delete-job": { request: { jobId: string }; answer: { success: true; jobId: string; status: string; archivedAt: string } };
  "generation:get-job": { request: { jobId: string }; answer: unknown };
  "generation:list-jobs": { request: { includeArchived?: boolean; limit: number; status?: string }; answer: { items?: unknown[] } };
  "generation:retry-job": { request: { jobId: string }; answer: { success: true; jobId: string; status: string; attemptNo: number } };
  "generation:submit-audio": { request: Record<string, unknown>; answer: SubmitAnswer };
  "generation:submit-image": { request: Record<string, unknown>; answer: SubmitAnswer };
  "generation:submit-video": { request: Record<string, unknown>; answer: SubmitAnswer };
  "generation:submit-voice-clone": { request: Record<string, unknown>; answer: SubmitAnswer };
  // ---- readiness
  "ai-model-manager:resolve": { request: { scope: "image" | "video" | "chat" | "wander" | "team" | "knowledge" | "kestrix" | "transcription" | "embedding" | "visualIndex" | "videoAnalysis" | "voiceTts" | "voiceClone" }; answer: Record<string, unknown> | null };
  "ai-model-manager:snapshot": { request: None; answer: { providers?: unknown; routes?: unknown; updatedAt?: unknown } };
  "ai:detect-protocol": { request: Omit<SourceInput, "apiKey">; answer: { protocol: string; success: true } };
  "llm-readiness:configure-custom-source": { request: { baseURL: string; apiKey: string; presetId: string; protocol: string; preferredModel: string; name: string }; answer: ConfiguredSource & { savedSource?: unknown } };
  "llm-readiness:get-state": { request: None; answer: Readiness };
  "llm-readiness:refresh": { request: None; answer: Readiness };
  // ---- settings
  "db:get-settings": { request: None; answer: unknown };
  "db:save-settings": { request: Settings; answer: { success: true } };
  "settings:pick-workspace-dir": { request: None; answer: PickedDir };
  // ---- system
  "app:check-update": { request: { force: boolean }; answer: UpdateCheck };
  "app:open-release-page": { request: { url: string }; answer: unknown };
  "assistant:daemon-hook-token-renew": { request: { hook: TokenHook }; answer: Record<TokenHook, string> };
  "assistant:daemon-hook-tokens": { request: None; answer: Record<TokenHook, string> };
  "assistant:daemon-ipc-secret": { request: None; answer: { secret: string; path: string } };
  "assistant:daemon-set-config": { request: { host?: string; port?: number; autoStart?: boolean; relay?: HookSettings; weixin?: HookSettings; feishu?: HookSettings }; answer: ListenerStatus };
  "assistant:daemon-start": { request: { host?: string; port?: number }; answer: ListenerStatus };
  "assistant:daemon-status": { request: None; answer: ListenerStatus };
  "assistant:daemon-stop": { request: None; answer: ListenerStatus };
  "auth:get-state": { request: None; answer: AuthState };
  "file:save-as": { request: { source: string; defaultName: string }; answer: { path?: unknown } };
  "logs:get-recent": { request: { limit: number }; answer: { lines?: unknown } };
  "logs:open-dir": { request: None; answer: { success: true; path: string } };
  "vantor-auth:login-sms": { request: { phone: string; code: string }; answer: unknown };
  "vantor-auth:logout": { request: None; answer: unknown };
  "vantor-auth:send-sms-code": { request: { phone: string }; answer: unknown };
  // ---- video
  "manuscripts:add-editor-project-marker": { request: { frame: number; label?: string; color?: string; filePath: string }; answer: StateAnswer };
  "manuscripts:delete-editor-project-marker": { request: { filePath: string; markerId: string }; answer: StateAnswer };
  "manuscripts:get-editor-project": { request: { filePath: string }; answer: { project: JsonObject; state: PackageState; version?: string } };
  "manuscripts:get-editor-runtime-state": { request: { filePath: string }; answer: { state: EditorRuntimeState } };
  "manuscripts:redo-editor-project": { request: { filePath: string }; answer: StateAnswer };
  "manuscripts:render-remotion-video": { request: { renderMode: "full" | "motion-layer"; resolutionPreset: "source" | "1080p" | "720p"; filePath: string }; answer: StateAnswer & { outputPath: string } };
  "manuscripts:save-editor-project": { request: Record<string, unknown>; answer: StateAnswer & { version?: string } };
  "manuscripts:save-remotion-scene": { request: { filePath: string; scene: JsonObject; baseVersion?: string }; answer: StateAnswer };
  "manuscripts:transcribe-package-subtitles": { request: { filePath: string; clipId: string }; answer: StateAnswer & { subtitleCount: number; subtitleFile: string } };
  "manuscripts:undo-editor-project": { request: { filePath: string }; answer: StateAnswer };
  "manuscripts:update-editor-project-marker": { request: { frame?: number; label?: string; color?: string; filePath: string; markerId: string }; answer: StateAnswer };
}

export type ChannelName = keyof Channels;
export type RequestOf<C extends ChannelName> = Channels[C]["request"];
export type AnswerOf<C extends ChannelName> = Channels[C]["answer"];
// What `invoke` takes after the name: nothing where the request carries nothing.
export type RequestArgs<C extends ChannelName> = None extends RequestOf<C> ? [payload?: RequestOf<C>] : [payload: RequestOf<C>];
