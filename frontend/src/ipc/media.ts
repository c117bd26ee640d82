// The media area's channels: durable generation jobs (submit, list, cancel, retry,
// archive), their two events, and the asset library the results land in.
import { invoke } from "./core";
import { events } from "./events";

export type JobKind = "image" | "video" | "video_sequence" | "audio" | "audio_sequence" | "voice_clone" | string;

export interface JobArtifact {
  artifactId: string;
  jobId: string;
  kind: string;
  absolutePath: string | null;
  relativePath: string | null;
  mimeType: string | null;
  previewUrl: string | null;
  createdAt: string;
  metadata?: unknown;
}

export interface JobEvent {
  createdAt: string;
  eventType: string;
  message: string;
  payload: unknown;
}

export interface JobAttempt {
  attemptNo: number;
  status: string;
  lastError: string | null;
  retryNotBeforeAt: number | null;
}

// One job as the back end projects it (the list items and every job-updated event).
export interface MediaJob {
  jobId: string;
  kind: JobKind;
  status: string;
  source: string;
  priority: string;
  providerKey: string;
  providerModel: string | null;
  createdAt: string;
  updatedAt: string;
  completedAt: string | null;
  archivedAt: string | null;
  cancelReason: string | null;
  request: unknown;
  result: unknown;
  attempt: JobAttempt;
  artifacts: JobArtifact[];
  recentEvents: JobEvent[];
}

export interface JobLogLine {
  jobId: string;
  message: string;
  payload: unknown;
  createdAt: string;
}

export interface SubmitAnswer {
  success: true;
  jobId: string;
  status: string;
  kind: string;
  providerKey: string;
  providerModel: string | null;
  acceptedAt: string;
}

export interface MediaAsset {
  id: string;
  title?: string;
  absolutePath?: string;
  relativePath?: string;
  mimeType?: string;
  prompt?: string;
  [key: string]: unknown;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const numberOrNull = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

// A projection read defensively: the page must not fall over on a field of the wrong type.
export function jobFrom(value: unknown): MediaJob | undefined {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return undefined;
  const raw = value as Record<string, unknown>;
  const jobId = text(raw.jobId);
  if (!jobId) return undefined;
  const attempt = (raw.attempt ?? {}) as Record<string, unknown>;
  const artifacts = Array.isArray(raw.artifacts) ? raw.artifacts : [];
  const recent = Array.isArray(raw.recentEvents) ? raw.recentEvents : [];
  return {
    jobId,
    kind: text(raw.kind),
    status: text(raw.status),
    source: text(raw.source),
    priority: text(raw.priority),
    providerKey: text(raw.providerKey),
    providerModel: textOrNull(raw.providerModel),
    createdAt: text(raw.createdAt),
    updatedAt: text(raw.updatedAt),
    completedAt: textOrNull(raw.completedAt),
    archivedAt: textOrNull(raw.archivedAt),
    cancelReason: textOrNull(raw.cancelReason),
    request: raw.request ?? null,
    result: raw.result ?? null,
    attempt: {
      attemptNo: numberOrNull(attempt.attemptNo) ?? 1,
      status: text(attempt.status),
      lastError: textOrNull(attempt.lastError),
      retryNotBeforeAt: numberOrNull(attempt.retryNotBeforeAt),
    },
    artifacts: artifacts
      .filter((a): a is Record<string, unknown> => a !== null && typeof a === "object")
      .map((a) => ({
        artifactId: text(a.artifactId),
        jobId: text(a.jobId),
        kind: text(a.kind),
        absolutePath: textOrNull(a.absolutePath),
        relativePath: textOrNull(a.relativePath),
        mimeType: textOrNull(a.mimeType),
        previewUrl: textOrNull(a.previewUrl),
        createdAt: text(a.createdAt),
        metadata: a.metadata,
      })),
    recentEvents: recent
      .filter((e): e is Record<string, unknown> => e !== null && typeof e === "object")
      .map((e) => ({ createdAt: text(e.createdAt), eventType: text(e.eventType), message: text(e.message), payload: e.payload ?? null })),
  };
}

export function submitImage(payload: Record<string, unknown>): Promise<SubmitAnswer> {
  return invoke("generation:submit-image", payload);
}
export function submitVideo(payload: Record<string, unknown>): Promise<SubmitAnswer> {
  return invoke("generation:submit-video", payload);
}
export function submitAudio(payload: Record<string, unknown>): Promise<SubmitAnswer> {
  return invoke("generation:submit-audio", payload);
}
export function submitVoiceClone(payload: Record<string, unknown>): Promise<SubmitAnswer> {
  return invoke("generation:submit-voice-clone", payload);
}

// The back end answers at most 300 jobs a call, most recently updated first. The page
// reads those, and the unfinished jobs of each working status besides, so a long queue
// of waiting jobs is not cut off behind the finished ones.
const kListLimit = 300;
const kWorkingStatuses = ["queued", "submitting", "polling", "downloading", "persisting"];

export async function listJobs(options: { includeArchived?: boolean } = {}): Promise<MediaJob[]> {
  const archived = options.includeArchived ? { includeArchived: true } : {};
  const answers = await Promise.all([
    invoke("generation:list-jobs", { limit: kListLimit, ...archived }),
    ...kWorkingStatuses.map((status) => invoke("generation:list-jobs", { limit: kListLimit, status, ...archived })),
  ]);
  const byId = new Map<string, MediaJob>();
  for (const answer of answers) {
    for (const item of answer.items ?? []) {
      const job = jobFrom(item);
      if (!job) continue;
      const seen = byId.get(job.jobId);
      if (!seen || Number(job.updatedAt) >= Number(seen.updatedAt)) byId.set(job.jobId, job);
    }
  }
  return [...byId.values()];
}

export async function getJob(jobId: string): Promise<MediaJob | undefined> {
  return jobFrom(await invoke("generation:get-job", { jobId }));
}

export function cancelJob(jobId: string): Promise<{ success: true; jobId: string; status: string }> {
  return invoke("generation:cancel-job", { jobId });
}
export function retryJob(jobId: string): Promise<{ success: true; jobId: string; status: string; attemptNo: number }> {
  return invoke("generation:retry-job", { jobId });
}
// Archives the job: it leaves the queue, its rows stay.
export function archiveJob(jobId: string): Promise<{ success: true; jobId: string; status: string; archivedAt: string }> {
  return invoke("generation:delete-job", { jobId });
}

// The library's newest pictures, a page of them: what a reference is picked from. The
// whole library is never read for it.
export async function listPictures(limit = 500): Promise<MediaAsset[]> {
  const answer = await invoke("media:list", { kind: "image", limit });
  return (answer.assets ?? []).filter((a): a is MediaAsset => a !== null && typeof a === "object" && typeof (a as MediaAsset).id === "string");
}

export function onJobUpdated(handler: (job: MediaJob) => void): () => void {
  return events.on("generation:job-updated", (payload) => {
    const job = jobFrom(payload);
    if (job) handler(job);
  });
}

export function onJobLog(handler: (line: JobLogLine) => void): () => void {
  return events.on("generation:job-log", (payload) => {
    if (payload === null || typeof payload !== "object") return;
    const raw = payload as Record<string, unknown>;
    const jobId = text(raw.jobId);
    if (!jobId) return;
    handler({ jobId, message: text(raw.message), payload: raw.payload ?? null, createdAt: text(raw.createdAt) });
  });
}

// A local path from a stored "file://" address, or undefined for anything else: a web
// address in a record is never loaded by the page.
export function pathFromFileUrl(url: string | null | undefined): string | undefined {
  if (!url || !url.startsWith("file://")) return undefined;
  try {
    const parsed = new URL(url);
    if (parsed.host && parsed.host !== "localhost") return undefined;
    return decodeURIComponent(parsed.pathname);
  } catch {
    return undefined;
  }
}

// Where the page loads a local file from: the desktop window's asset scheme, or the
// test bridge's route that applies the same scope rule.
export function assetUrl(absolutePath: string): string {
  if (typeof location !== "undefined" && location.protocol === "vantor:") {
    return `vantor-asset://asset/${encodeURIComponent(absolutePath)}`;
  }
  return `/asset?path=${encodeURIComponent(absolutePath)}`;
}
