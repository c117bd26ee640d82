// The Kestrix area's channels: the creator profile and its onboarding interview, the
// background runner, task drafts that only the user confirms, scheduled tasks and the
// runs they made.
import { command, invoke } from "./core";
import { listSessionsPage, type SessionPage } from "./chat";
import { events } from "./events";

export interface RunnerStatus {
  enabled: boolean;
  isTicking: boolean;
  intervalMinutes: number;
  maxAutomationPerTick: number;
  inFlightTaskIds: string[];
  lastTickAt: string | null;
  nextTickAt: string | null;
  lastError: string | null;
  heartbeat: { enabled?: boolean; intervalMinutes?: number } | null;
  // What in the state tells that the task and run lists changed: its scheduled and
  // long-cycle tasks and the runs under way, not its tick times, which change on every
  // tick and change nothing in the lists.
  listsMark?: string;
}

export interface ScheduledTask {
  id: string;
  name: string;
  enabled: boolean;
  mode: string;
  prompt: string;
  intervalMinutes: number | null;
  time: string | null;
  weekdays: number[] | null;
  runAt: string | null;
  nextRunAt: string | null;
  lastRunAt: string | null;
  lastResult: string | null;
  lastError: string | null;
  // The version of the task the page read: an update names it, and is refused over a
  // newer one.
  updatedAt: string;
}

export interface TaskIntent {
  name?: string;
  prompt?: string;
  mode?: string;
  intervalMinutes?: number;
  time?: string;
  weekdays?: number[];
  runAt?: string;
  creatorMode?: string;
  createdBy?: string;
}

export interface TaskPreview {
  policyDecision: "allow" | "require_confirm" | "reject" | string;
  previewToken: string;
  previewRunAt: string;
  policyWarnings: string[];
  rejectionReasons: string[];
  normalized: { kind?: string; mode?: string; previewLabel?: string; nextDueAt?: string } & Record<string, unknown>;
}

export interface TaskDraft {
  draftId: string;
  created: boolean;
  definition: Record<string, unknown> | null;
}

export interface TaskListItem {
  definitionId: string;
  title: string;
  kind: string;
  enabled: boolean;
  requiresConfirmation: boolean;
  sourceTaskId: string | null;
  triggerKind: string | null;
  nextDueAt: string | null;
  prompt: string | null;
  draftId: string | null;
  policyWarnings: string[];
}

export interface JobExecution {
  id: string;
  definitionId: string;
  status: string;
  trigger?: string;
  createdAt: string;
  completedAt: string | null;
  sessionId: string | null;
  title: string;
  // The first 280 characters of the run's answer: readRunAnswer gives the whole of it.
  latestText: string;
  // Why the run failed; none for a run that did not fail, whatever its attempts met.
  error: string | null;
  artifacts: { kind: string; label: string; path: string; relativePath?: string }[];
}

export interface TaskEvent {
  eventType: string;
  taskId: string;
  taskName: string;
  taskKind: string;
  result: string;
  summary: string;
  sessionId: string | null;
  executionId: string | null;
  artifactCount: number;
  createdAt: string;
}

export interface OnboardingStatus {
  completed: boolean;
  state: unknown;
}

export interface ProfileBundle {
  activeSpaceId: string;
  profileRoot: string;
  files: Record<string, string>;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const textOrNull = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const numberOrNull = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export function runnerStatusFrom(value: unknown): RunnerStatus | undefined {
  const raw = record(value);
  if (typeof raw.enabled !== "boolean") return undefined;
  return {
    enabled: raw.enabled,
    isTicking: raw.isTicking === true,
    intervalMinutes: numberOrNull(raw.intervalMinutes) ?? 20,
    maxAutomationPerTick: numberOrNull(raw.maxAutomationPerTick) ?? 2,
    inFlightTaskIds: texts(raw.inFlightTaskIds),
    lastTickAt: textOrNull(raw.lastTickAt),
    nextTickAt: textOrNull(raw.nextTickAt),
    lastError: textOrNull(raw.lastError),
    heartbeat: raw.heartbeat && typeof raw.heartbeat === "object" ? (raw.heartbeat as RunnerStatus["heartbeat"]) : null,
    listsMark: JSON.stringify([
      raw.scheduledTasks, raw.longCycleTasks, raw.inFlightTaskIds, raw.inFlightLongCycleTaskIds, raw.currentAutomationTaskId, raw.heartbeatInFlight,
    ]),
  };
}

function scheduledFrom(value: unknown): ScheduledTask | undefined {
  const raw = record(value);
  const id = text(raw.id);
  if (!id) return undefined;
  return {
    id,
    name: text(raw.name),
    enabled: raw.enabled === true,
    mode: text(raw.mode),
    prompt: text(raw.prompt),
    intervalMinutes: numberOrNull(raw.intervalMinutes),
    time: textOrNull(raw.time),
    weekdays: Array.isArray(raw.weekdays) ? raw.weekdays.filter((d): d is number => typeof d === "number") : null,
    runAt: textOrNull(raw.runAt),
    nextRunAt: textOrNull(raw.nextRunAt),
    lastRunAt: textOrNull(raw.lastRunAt),
    lastResult: textOrNull(raw.lastResult),
    lastError: textOrNull(raw.lastError),
    updatedAt: text(raw.updatedAt),
  };
}

function taskItemFrom(value: unknown): TaskListItem | undefined {
  const raw = record(value);
  const definitionId = text(raw.definitionId);
  if (!definitionId) return undefined;
  return {
    definitionId,
    title: text(raw.title),
    kind: text(raw.kind),
    enabled: raw.enabled === true,
    requiresConfirmation: raw.requiresConfirmation === true,
    sourceTaskId: textOrNull(raw.sourceTaskId),
    triggerKind: textOrNull(raw.triggerKind),
    nextDueAt: textOrNull(raw.nextDueAt),
    prompt: textOrNull(raw.prompt) ?? textOrNull(raw.goal),
    draftId: textOrNull(raw.draftId),
    policyWarnings: texts(raw.policyWarnings),
  };
}

// What a run came to, by its status alone. The error an execution carries is its last
// attempt's, and a retry that succeeded or a stop leaves it there: it tells nothing of
// the outcome.
// "retrying" is a run that failed once and waits for its next try: neither running nor
// failed, and said so wherever the run is shown.
export type RunOutcome = "done" | "failed" | "stopped" | "retrying" | "active";
export function runOutcome(status: string): RunOutcome {
  switch (status) {
    case "retrying":
      return "retrying";
    case "succeeded":
    case "completed":
      return "done";
    case "failed":
    case "dead_lettered":
      return "failed";
    case "cancelled":
      return "stopped";
    default:
      return "active";
  }
}

function executionFrom(value: unknown): JobExecution | undefined {
  const raw = record(value);
  const id = text(raw.id) || text(raw.executionId);
  if (!id) return undefined;
  const artifacts = Array.isArray(raw.artifacts) ? raw.artifacts.map(record) : [];
  const status = text(raw.status);
  return {
    id,
    definitionId: text(raw.definitionId),
    status,
    trigger: textOrNull(raw.trigger) ?? undefined,
    createdAt: text(raw.createdAt),
    completedAt: textOrNull(raw.completedAt),
    sessionId: textOrNull(raw.sessionId),
    title: text(raw.title),
    latestText: text(raw.outputSummary) || text(raw.latestText),
    error: runOutcome(status) === "failed" ? (textOrNull(raw.error) ?? textOrNull(raw.lastError)) : null,
    artifacts: artifacts.map((a) => ({ kind: text(a.kind), label: text(a.label), path: text(a.path), ...(textOrNull(a.relativePath) ? { relativePath: text(a.relativePath) } : {}) })),
  };
}

export function taskEventFrom(value: unknown): TaskEvent | undefined {
  const raw = record(value);
  const eventType = text(raw.eventType);
  if (!eventType) return undefined;
  return {
    eventType,
    taskId: text(raw.taskId),
    taskName: text(raw.taskName),
    taskKind: text(raw.taskKind),
    result: text(raw.result),
    summary: text(raw.summary),
    sessionId: textOrNull(raw.sessionId),
    executionId: textOrNull(raw.executionId),
    artifactCount: numberOrNull(raw.artifactCount) ?? 0,
    createdAt: text(raw.createdAt),
  };
}

// Runner.
export async function getRunnerStatus(): Promise<RunnerStatus> {
  const status = runnerStatusFrom(await command<unknown>("kestrix_runner_status"));
  if (!status) throw new Error("kestrix_runner_status");
  return status;
}
export async function startRunner(config: { intervalMinutes: number; maxAutomationPerTick: number; heartbeatEnabled: boolean }): Promise<RunnerStatus | undefined> {
  return runnerStatusFrom(await invoke("kestrix:runner-start", config));
}
export async function stopRunner(): Promise<RunnerStatus | undefined> {
  return runnerStatusFrom(await invoke("kestrix:runner-stop", {}));
}
export function onRunnerStatus(handler: (status: RunnerStatus) => void): () => void {
  return events.on("kestrix:runner-status", (payload) => {
    const status = runnerStatusFrom(payload);
    if (status) handler(status);
  });
}

// Tasks.
export async function previewTask(intent: TaskIntent): Promise<TaskPreview> {
  const raw = record(await invoke("kestrix:task-preview", { intent }));
  return {
    policyDecision: text(raw.policyDecision),
    previewToken: text(raw.previewToken),
    previewRunAt: text(raw.previewRunAt),
    policyWarnings: texts(raw.policyWarnings),
    rejectionReasons: texts(raw.rejectionReasons),
    normalized: record(raw.normalized) as TaskPreview["normalized"],
  };
}
export async function createTaskDraft(intent: TaskIntent, previewToken: string): Promise<TaskDraft> {
  const raw = record(await invoke("kestrix:task-create", { intent, previewToken }));
  return { draftId: text(raw.draftId), created: raw.created === true, definition: raw.definition ? record(raw.definition) : null };
}
// Confirming or refusing a draft is the user's decision alone: only the page's own
// buttons call this.
export function decideTaskDraft(draftId: string, confirm: boolean): Promise<unknown> {
  return invoke("kestrix:task-confirm", { draftId, confirm });
}
export async function listTasks(): Promise<TaskListItem[]> {
  const raw = record(await invoke("kestrix:task-list", {}));
  return (Array.isArray(raw.items) ? raw.items : []).map(taskItemFrom).filter((t): t is TaskListItem => t !== undefined);
}
export async function listScheduled(): Promise<ScheduledTask[]> {
  const raw = await invoke("kestrix:runner-list-scheduled", {});
  return (Array.isArray(raw) ? raw : []).map(scheduledFrom).filter((t): t is ScheduledTask => t !== undefined);
}
// A confirmed task changed after the fact (moved to another day), over the version read.
export function updateTask(definitionId: string, patch: Record<string, unknown>, reason: string, baseVersion: string): Promise<unknown> {
  return invoke("kestrix:task-update", { jobDefinitionId: definitionId, reason, patch, ...(baseVersion ? { baseVersion } : {}) });
}
export function setScheduledEnabled(taskId: string, enabled: boolean): Promise<unknown> {
  return invoke("kestrix:runner-set-scheduled-enabled", { taskId, enabled });
}
export function removeScheduled(taskId: string): Promise<unknown> {
  return invoke("kestrix:runner-remove-scheduled", { taskId });
}
export function runScheduledNow(taskId: string): Promise<unknown> {
  return invoke("kestrix:runner-run-scheduled-now", { taskId });
}

// Runs: every execution of the scheduler, named after the task it ran, with what the
// background task list adds (the newest run of each task carries its latest text).
export async function listRuns(): Promise<JobExecution[]> {
  const [tasks, executions, definitions] = await Promise.all([
    invoke("background-tasks:list", {}).catch(() => []),
    invoke("kestrix:runner-list-job-executions", {}),
    listTasks().catch(() => [] as TaskListItem[]),
  ]);
  const titles = new Map(definitions.map((d) => [d.definitionId, d.title]));
  const byId = new Map<string, JobExecution>();
  for (const item of Array.isArray(executions) ? executions : []) {
    const run = executionFrom(item);
    if (run) byId.set(run.id, { ...run, title: run.title || titles.get(run.definitionId) || "" });
  }
  // A run's chat is named after its task, and outlives the task: a run whose task is gone
  // is named after its chat, read from the session list a page at a time until found.
  const unnamed = new Set([...byId.values()].filter((run) => !run.title && run.sessionId).map((run) => run.sessionId!));
  const sessionTitles = await sessionTitlesOf(unnamed);
  for (const [id, run] of byId) {
    const title = run.sessionId ? sessionTitles.get(run.sessionId) : undefined;
    if (!run.title && title) byId.set(id, { ...run, title });
  }
  for (const item of Array.isArray(tasks) ? tasks : []) {
    const raw = record(item);
    const id = text(raw.executionId) || text(raw.id);
    const run = byId.get(id);
    if (!run) continue;
    byId.set(id, {
      ...run,
      sessionId: run.sessionId ?? textOrNull(raw.sessionId),
      title: run.title || text(raw.title),
      latestText: run.latestText || text(raw.latestText),
      error: run.error ?? (runOutcome(run.status) === "failed" ? textOrNull(raw.error) : null),
    });
  }
  return [...byId.values()].sort((a, b) => Number(b.createdAt) - Number(a.createdAt));
}

const kSessionPage = 200;
async function sessionTitlesOf(ids: Set<string>): Promise<Map<string, string>> {
  const found = new Map<string, string>();
  for (let offset: number | null = 0; offset !== null && found.size < ids.size; ) {
    const page: SessionPage | null = await listSessionsPage(offset, kSessionPage).catch(() => null);
    if (!page) break;
    for (const session of page.sessions) if (ids.has(session.id) && session.title) found.set(session.id, session.title);
    offset = page.nextOffset;
  }
  return found;
}

// An instant as the back end writes it: milliseconds since the epoch as text, or an ISO time.
function instant(value: unknown): number | undefined {
  const at = typeof value === "number" ? value : typeof value === "string" ? (/^\d+$/.test(value) ? Number(value) : Date.parse(value)) : NaN;
  return Number.isFinite(at) ? at : undefined;
}

// A run's whole answer, read from its chat: the run list keeps only its first 280
// characters. Every run of a task answers in the same chat, so this run's answer is the
// last one after the instruction marked with its id (a run started by hand), or else the
// last one written while it ran; either way it begins with the run's summary. null when
// the chat no longer holds it (cleared or deleted).
export async function readRunAnswer(run: Pick<JobExecution, "id" | "sessionId" | "latestText" | "createdAt" | "completedAt">): Promise<string | null> {
  if (!run.sessionId || !run.latestText) return null;
  const answer = await invoke("chat:get-messages", run.sessionId);
  const messages = (Array.isArray(answer) ? answer : []).map(record);
  const marked = messages.findIndex((m) => m.role === "user" && record(m.metadata).automationExecutionId === run.id);
  let span: Record<string, unknown>[];
  if (marked >= 0) {
    const after = messages.slice(marked + 1);
    const next = after.findIndex((m) => m.role === "user");
    span = next < 0 ? after : after.slice(0, next);
  } else {
    const from = instant(run.createdAt);
    const to = instant(run.completedAt);
    if (from === undefined) return null;
    span = messages.filter((m) => {
      const at = instant(m.createdAt);
      return at !== undefined && at >= from && (to === undefined || at <= to);
    });
  }
  const answers = span.filter((m) => m.role === "assistant" && typeof m.content === "string" && m.content.startsWith(run.latestText));
  const last = answers.at(-1);
  return last ? (last.content as string) : null;
}

export function cancelRun(taskId: string): Promise<unknown> {
  return invoke("background-tasks:cancel", { taskId });
}
export function onTaskEvent(handler: (event: TaskEvent) => void): () => void {
  return events.on("kestrix:task-event", (payload) => {
    const event = taskEventFrom(payload);
    if (event) handler(event);
  });
}

// Profile and onboarding.
export async function getOnboardingStatus(): Promise<OnboardingStatus> {
  const raw = record(await invoke("kestrix:profile:onboarding-status", {}));
  return { completed: raw.completed === true, state: raw.state ?? null };
}
export async function onboardingTurn(input: string): Promise<{ handled: boolean; completed: boolean; responseText: string }> {
  const raw = record(await invoke("kestrix:profile:onboarding-turn", { input }));
  const result = record(raw.result);
  return { handled: raw.handled === true, completed: result.completed === true, responseText: text(result.responseText) };
}
export async function getProfileBundle(): Promise<ProfileBundle> {
  const raw = record(await invoke("kestrix:profile:get-bundle", {}));
  const files = record(raw.files);
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(files)) if (typeof value === "string") out[name] = value;
  return { activeSpaceId: text(raw.activeSpaceId), profileRoot: text(raw.profileRoot), files: out };
}
export function updateProfileDoc(docType: string, markdown: string, reason: string): Promise<unknown> {
  return invoke("kestrix:profile:update-doc", { docType, markdown, reason });
}
