// The job queue the media screen shows: loaded once, then kept current by the job
// events. The load's answer is older than any event that came while it was under way,
// so a job such an event carried keeps the event's state.
import type { JobLogLine, MediaJob } from "../ipc/media";

export type StatusGroup = "queued" | "running" | "succeeded" | "failed" | "cancelled";

export function statusGroup(status: string): StatusGroup {
  switch (status) {
    case "queued":
      return "queued";
    case "completed":
    case "succeeded":
      return "succeeded";
    case "failed":
    case "dead_lettered":
      return "failed";
    case "cancelled":
    case "canceled":
      return "cancelled";
    default:
      // submitting, polling, downloading, persisting: the provider is working on it.
      return "running";
  }
}

export const isActive = (job: MediaJob) => {
  const group = statusGroup(job.status);
  return group === "queued" || group === "running";
};

export interface QueueState {
  jobs: Map<string, MediaJob>;
  // Newest first; rebuilt only when a job is added or leaves.
  order: string[];
  logs: Map<string, JobLogLine[]>;
  // Jobs an event updated since the current load began.
  touched: Set<string> | null;
  includeArchived: boolean;
}

export const kLogLinesKept = 20;

export function emptyQueue(includeArchived = false): QueueState {
  return { jobs: new Map(), order: [], logs: new Map(), touched: null, includeArchived };
}

const newestFirst = (jobs: Map<string, MediaJob>) => (a: string, b: string) => {
  const ja = jobs.get(a)!;
  const jb = jobs.get(b)!;
  const byTime = Number(jb.createdAt) - Number(ja.createdAt);
  if (byTime !== 0 && Number.isFinite(byTime)) return byTime;
  return a < b ? 1 : a > b ? -1 : 0;
};

export type QueueAction =
  | { type: "load-start" }
  | { type: "loaded"; jobs: MediaJob[] }
  | { type: "updated"; job: MediaJob }
  | { type: "log"; line: JobLogLine }
  | { type: "show-archived"; include: boolean };

export function reduceQueue(state: QueueState, action: QueueAction): QueueState {
  switch (action.type) {
    case "load-start":
      return { ...state, touched: new Set() };
    case "loaded": {
      const touched = state.touched ?? new Set<string>();
      const jobs = new Map<string, MediaJob>();
      for (const job of action.jobs) {
        if (!state.includeArchived && job.archivedAt) continue;
        jobs.set(job.jobId, job);
      }
      for (const id of touched) {
        const seen = state.jobs.get(id);
        if (seen) jobs.set(id, seen);
        else jobs.delete(id);
      }
      return { ...state, jobs, order: [...jobs.keys()].sort(newestFirst(jobs)), touched: null };
    }
    case "updated": {
      const { job } = action;
      const touched = state.touched ? new Set(state.touched).add(job.jobId) : null;
      const known = state.jobs.has(job.jobId);
      if (job.archivedAt && !state.includeArchived) {
        if (!known) return touched ? { ...state, touched } : state;
        const jobs = new Map(state.jobs);
        jobs.delete(job.jobId);
        return { ...state, jobs, order: state.order.filter((id) => id !== job.jobId), touched };
      }
      const jobs = new Map(state.jobs).set(job.jobId, job);
      const order = known ? state.order : [...state.order, job.jobId].sort(newestFirst(jobs));
      return { ...state, jobs, order, touched };
    }
    case "log": {
      const lines = [...(state.logs.get(action.line.jobId) ?? []), action.line].slice(-kLogLinesKept);
      return { ...state, logs: new Map(state.logs).set(action.line.jobId, lines) };
    }
    case "show-archived":
      return { ...emptyQueue(action.include), logs: state.logs };
  }
}

// A job's error as the back end worded it: the cancel reason, the attempt's last error,
// or the error inside its result.
// The reason the back end gives a job the user cancelled: no failure, and said in the
// page's words.
export const kCancelledByUser = "User requested cancellation";

export function cancelledByUser(job: MediaJob): boolean {
  if (statusGroup(job.status) !== "cancelled") return false;
  const reason = jobError(job);
  return !reason || reason === kCancelledByUser;
}

export function jobError(job: MediaJob): string | null {
  const group = statusGroup(job.status);
  if (group === "cancelled") return job.cancelReason;
  if (group === "succeeded") return null;
  if (job.attempt.lastError) return job.attempt.lastError;
  const result = job.result as { error?: unknown } | null;
  if (result && typeof result === "object" && typeof result.error === "string") return result.error;
  return null;
}

// What the job was asked for, in a line.
export function jobSummary(job: MediaJob): string {
  const request = (job.request ?? {}) as Record<string, unknown>;
  for (const key of ["prompt", "text", "input", "name", "title"]) {
    const value = request[key];
    if (typeof value === "string" && value.trim()) return value.trim();
  }
  return "";
}
