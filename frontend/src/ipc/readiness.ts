import { t } from "../i18n";
import { bridge } from "./bridge";
import { invoke, IpcError } from "./core";

export type ReadinessReason =
  | "ready"
  | "missing_source"
  | "official_auth_required"
  | "missing_api_key"
  | "missing_base_url"
  | "missing_model";

// The chat route's readiness as the llm-readiness channels and event carry it. Note
// `baseURL` here and `baseUrl` in the model manager's snapshot.
export interface Readiness {
  ready: boolean;
  mode: "none" | "official" | "local" | "custom";
  reason: ReadinessReason | string;
  sourceId: string;
  sourceName: string;
  baseURL: string;
  model: string;
  protocol: string;
  officialLoggedIn: boolean;
  canUseOfficial: boolean;
  canUseCustom: boolean;
  updatedAt: string;
  // A request has reached the route's endpoint with its key and been answered; ready
  // without it means filled in, not proven.
  checked?: boolean;
}

export const kReadinessChanged = "llm-readiness:state-changed";

export function getReadiness(): Promise<Readiness> {
  return invoke("llm-readiness:get-state");
}

export function refreshReadiness(): Promise<Readiness> {
  return invoke("llm-readiness:refresh");
}

export interface SourceInput {
  baseURL: string;
  apiKey: string;
  presetId: string;
  protocol: string;
}

export function detectProtocol(input: Omit<SourceInput, "apiKey">): Promise<{ protocol: string; success: true }> {
  return invoke("ai:detect-protocol", input);
}

// What one small request to the endpoint came to ("ok" or the failure's kind), with the
// models it listed. The key never comes back.
export interface ConnectionTest {
  success: boolean;
  kind: string;
  message: string;
  models: string[];
  protocol: string;
  status: number;
  detail: string;
  retryAfter?: number;
}

// A failed check is still the check's result: the form shows its kind, its details and
// the models found, which the refusal rule of `invoke` would reduce to one message. So
// the answer is read as it came. A saved source is tested again by its id alone: the
// back end uses its stored address and key, which the page never holds.
export async function testConnection(input: (SourceInput & { model?: string }) | { sourceId: string }): Promise<ConnectionTest> {
  const channel = "ai:test-connection";
  const shell = bridge();
  if (!shell) throw new IpcError(channel, "no-bridge", t("ui.error.noBridge"));
  let raw: unknown;
  try {
    raw = await shell.invoke("ipc_invoke", { channel, payload: input });
  } catch (reason) {
    throw new IpcError(channel, "handler", reason instanceof Error ? reason.message : String(reason));
  }
  const answer = (typeof raw === "object" && raw !== null ? raw : {}) as Partial<ConnectionTest>;
  return {
    success: answer.success === true,
    kind: typeof answer.kind === "string" ? answer.kind : answer.success ? "ok" : "other",
    message: typeof answer.message === "string" ? answer.message : "",
    models: Array.isArray(answer.models) ? answer.models.filter((id): id is string => typeof id === "string") : [],
    protocol: typeof answer.protocol === "string" ? answer.protocol : "",
    status: typeof answer.status === "number" ? answer.status : 0,
    detail: typeof answer.detail === "string" ? answer.detail : "",
    retryAfter: typeof answer.retryAfter === "number" ? answer.retryAfter : undefined,
  };
}

export interface CustomSourceInput extends SourceInput {
  preferredModel: string;
  name: string;
}

export interface ConfiguredSource {
  success: true;
  source: { id: string; name: string; presetId: string; baseURL: string; model: string; protocol: string };
  models: { id: string; capabilities: string[] }[];
  readiness: Readiness;
}

// Saves the endpoint as a provider source and points the conversational scopes at it.
// Only these payload keys are read. The answer's `savedSource` carries the key, so it is
// dropped here and never reaches a screen.
export async function configureCustomSource(input: CustomSourceInput): Promise<ConfiguredSource> {
  const answer = await invoke("llm-readiness:configure-custom-source", {
    baseURL: input.baseURL,
    apiKey: input.apiKey,
    presetId: input.presetId,
    protocol: input.protocol,
    preferredModel: input.preferredModel,
    name: input.name,
  });
  const { savedSource: _dropped, ...rest } = answer;
  return rest;
}

export interface ProviderSummary {
  id: string;
  name: string;
  presetId: string;
  baseUrl: string;
  protocol: string;
  model: string;
  apiKeyPresent: boolean;
  isOfficial: boolean;
  isLocal: boolean;
  // Every model the source offers, its configured one first, then those its last passed
  // connection test listed.
  models: string[];
}

export interface ScopeRoute {
  scope: string;
  mode: string;
  sourceId: string;
  model: string;
}

export interface ModelSnapshot {
  providers: ProviderSummary[];
  routes: ScopeRoute[];
  updatedAt: string;
}

// The provider sources and per-scope routes. Providers are reduced to the summary keys so
// that whatever else the back end adds (a key among them) never reaches a screen.
export async function getModelSnapshot(): Promise<ModelSnapshot> {
  const raw = await invoke("ai-model-manager:snapshot");
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  const list = (value: unknown) => (Array.isArray(value) ? (value as Record<string, unknown>[]) : []);
  return {
    providers: list(raw.providers).map((p) => ({
      id: text(p.id),
      name: text(p.name),
      presetId: text(p.presetId),
      baseUrl: text(p.baseUrl ?? p.baseURL),
      protocol: text(p.protocol),
      model: text(p.model),
      apiKeyPresent: p.apiKeyPresent === true,
      isOfficial: p.isOfficial === true,
      isLocal: p.isLocal === true,
      models: Array.isArray(p.models) ? p.models.filter((id): id is string => typeof id === "string" && id.trim() !== "") : [],
    })),
    routes: list(raw.routes).map((r) => ({
      scope: text(r.scope),
      mode: text(r.mode),
      sourceId: text(r.sourceId),
      model: text(r.model),
    })),
    updatedAt: text(raw.updatedAt),
  };
}

// Every model scope, in the back end's order: the five conversational ones first.
export const modelScopes = [
  "chat",
  "wander",
  "team",
  "knowledge",
  "kestrix",
  "transcription",
  "embedding",
  "image",
  "video",
  "visualIndex",
  "videoAnalysis",
  "voiceTts",
  "voiceClone",
] as const;
export type ModelScope = (typeof modelScopes)[number];

export interface ResolvedRoute {
  scope: string;
  mode: string;
  sourceId: string;
  sourceName: string;
  modelName: string;
  baseURL: string;
  apiKeyPresent: boolean;
  isLocal: boolean;
  isOfficial: boolean;
}

// The route a scope would use now, after every fallback; null when the scope is off or
// nothing can serve it.
export async function resolveRoute(scope: ModelScope): Promise<ResolvedRoute | null> {
  const raw = await invoke("ai-model-manager:resolve", { scope });
  if (raw === null || typeof raw !== "object") return null;
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  return {
    scope: text(raw.scope) || scope,
    mode: text(raw.mode),
    sourceId: text(raw.sourceId),
    sourceName: text(raw.sourceName),
    modelName: text(raw.modelName ?? raw.model),
    baseURL: text(raw.baseURL ?? raw.baseUrl),
    apiKeyPresent: raw.apiKeyPresent === true,
    isLocal: raw.isLocal === true,
    isOfficial: raw.isOfficial === true,
  };
}
