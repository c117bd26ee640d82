import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useRef } from "react";
import { t, type MessageKey } from "../i18n";
import { backendText, cannotMendByRetry } from "../i18n/backendText";
import { assetUrl, type JobLogLine, type MediaJob } from "../ipc/media";
import { Button, StatusBadge, errorText, type Tone } from "../ui";
import { ArchiveIcon, CancelIcon, MediaIcon, OpenIcon, RetryIcon } from "../ui/icons";
import { cancelledByUser, isActive, jobError, jobSummary, statusGroup, type StatusGroup } from "./queue";

const kRowEstimate = 132;

const tones: Record<StatusGroup, Tone> = {
  queued: "neutral",
  running: "warning",
  succeeded: "ok",
  failed: "error",
  cancelled: "neutral",
};

export interface JobActions {
  onCancel(job: MediaJob): void;
  onRetry(job: MediaJob): void;
  onArchive(job: MediaJob): void;
  onOpenLibrary(job: MediaJob): void;
}

function stageLabel(stage: string): string {
  const key = `media.stage.${stage}` as MessageKey;
  const text = t(key);
  return text === key ? stage : text;
}

function kindLabel(kind: string): string {
  const key = `media.kind.${kind}` as MessageKey;
  const text = t(key);
  return text === key ? kind : text;
}

// A local file the job made, drawn from disk through the asset route. Anything the
// provider named by address (a preview URL) is never fetched.
function Preview({ job }: { job: MediaJob }) {
  const artifact = job.artifacts.find((a) => a.absolutePath);
  if (!artifact || !artifact.absolutePath) return null;
  const src = assetUrl(artifact.absolutePath);
  const kind = artifact.kind || job.kind;
  const mime = artifact.mimeType ?? "";
  const label = t("media.job.result", { kind: kindLabel(job.kind) });
  if (kind.startsWith("video") || mime.startsWith("video/")) return <video className="job-preview" src={src} controls preload="metadata" aria-label={label} />;
  if (kind.startsWith("audio") || kind === "voice_clone" || mime.startsWith("audio/"))
    return <audio className="job-preview-audio" src={src} controls preload="none" aria-label={label} />;
  return <img className="job-preview" src={src} alt={label} loading="lazy" />;
}

// The provider's own words inside a failure that carries its JSON answer ("... HTTP 400
// {"error":{"message":...}}"): quoted beside the page's sentence, the raw text only under
// the details.
function providerMessage(error: string): string {
  const start = error.indexOf("{");
  if (start < 0) return "";
  try {
    const body = JSON.parse(error.slice(start)) as { error?: unknown; message?: unknown };
    const inner = body.error;
    if (typeof inner === "string") return inner;
    if (inner && typeof inner === "object" && typeof (inner as { message?: unknown }).message === "string") {
      return (inner as { message: string }).message;
    }
    return typeof body.message === "string" ? body.message : "";
  } catch {
    return "";
  }
}

const JobRow = memo(function JobRow({ job, log, actions }: { job: MediaJob; log: JobLogLine | undefined; actions: JobActions }) {
  const byUser = cancelledByUser(job);
  const error = byUser ? null : jobError(job);
  // A job waiting to try again what no attempt can mend reads as failed; the back end
  // still holds it, so it can be cancelled.
  const hopeless = statusGroup(job.status) === "queued" && error !== null && cannotMendByRetry(error);
  const group = hopeless ? "failed" : statusGroup(job.status);
  const shownError = error ? errorText(error) : "";
  const quoted = error ? providerMessage(error) : "";
  const summary = jobSummary(job);
  const retrying = group === "queued" && job.attempt.lastError && job.attempt.retryNotBeforeAt;
  return (
    <article className={`job job--${group}`} aria-labelledby={`job-${job.jobId}-title`} data-job-id={job.jobId}>
      <div className="job-main">
        <h3 className="job-title" id={`job-${job.jobId}-title`}>
          <span className="job-kind">{kindLabel(job.kind)}</span>
          <span className="job-summary">{summary || t("media.job.noPrompt")}</span>
        </h3>
        <p className="job-status">
          <StatusBadge tone={tones[group]}>{t(`media.status.${group}` as MessageKey)}</StatusBadge>
          {group === "running" ? <span className="job-stage">{t("media.job.stage", { stage: stageLabel(job.status) })}</span> : null}
          {job.attempt.attemptNo > 1 ? <span className="job-stage">{t("media.job.attempt", { n: job.attempt.attemptNo })}</span> : null}
          <span className="job-provider">{[job.providerKey, job.providerModel].filter(Boolean).join(" · ")}</span>
        </p>
        {byUser ? <p className="job-log">{t("media.job.cancelledByYou")}</p> : null}
        {error ? (
          <p className={retrying ? "job-error job-error--retrying" : "job-error"}>
            {retrying ? t("media.job.retrying", { error: shownError }) : shownError}
            {quoted ? <> <q data-foreign="provider">{quoted}</q></> : null}
          </p>
        ) : null}
        {error && shownError !== error ? (
          <details className="ui-error__details">
            <summary>{t("ui.error.details")}</summary>
            <pre>{error}</pre>
          </details>
        ) : null}
        {log && isActive(job) && !(error && log.message.endsWith(error)) ? <p className="job-log">{backendText(log.message)}</p> : null}
        <div className="job-actions" role="group" aria-label={t("media.job.actions", { summary: summary || job.jobId })}>
          {isActive(job) ? (
            <Button size="small" onClick={() => actions.onCancel(job)}>
              <CancelIcon aria-hidden="true" size={14} />
              {t("media.job.cancel")}
            </Button>
          ) : null}
          {!isActive(job) && (group === "failed" || group === "cancelled") ? (
            <Button size="small" onClick={() => actions.onRetry(job)}>
              <RetryIcon aria-hidden="true" size={14} />
              {t("media.job.retry")}
            </Button>
          ) : null}
          {group === "succeeded" ? (
            <Button size="small" onClick={() => actions.onOpenLibrary(job)}>
              <OpenIcon aria-hidden="true" size={14} />
              {t("media.job.openLibrary")}
            </Button>
          ) : null}
          {!isActive(job) && !job.archivedAt ? (
            <Button size="small" onClick={() => actions.onArchive(job)}>
              <ArchiveIcon aria-hidden="true" size={14} />
              {t("media.job.archive")}
            </Button>
          ) : null}
          {job.archivedAt ? <span className="job-stage">{t("media.job.archived")}</span> : null}
        </div>
      </div>
      {group === "succeeded" ? <Preview job={job} /> : null}
    </article>
  );
});

// The queue is virtualised: hundreds of jobs updating each second cost only the rows in
// view, and a row whose job did not change is not drawn again.
export function JobQueue({
  order,
  jobs,
  logs,
  actions,
  loading,
}: {
  loading: boolean;
  order: string[];
  jobs: Map<string, MediaJob>;
  logs: Map<string, JobLogLine[]>;
  actions: JobActions;
}) {
  const parentRef = useRef<HTMLDivElement>(null);
  // A key function of its own each render would make the virtualizer lay every row out again.
  const getItemKey = useCallback((index: number) => order[index] ?? index, [order]);
  const virtualizer = useVirtualizer({
    count: order.length,
    getScrollElement: () => parentRef.current,
    estimateSize: () => kRowEstimate,
    overscan: 4,
    getItemKey,
  });
  return (
    <div ref={parentRef} className="job-queue" tabIndex={0} aria-label={t("media.queue.scroll")}>
      {order.length === 0 && !loading ? (
        <p className="empty">
          <MediaIcon aria-hidden="true" size={18} />
          {t("media.queue.empty")}
        </p>
      ) : null}
      <ul aria-label={t("media.queue.list")} style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => {
          const id = order[item.index]!;
          const job = jobs.get(id);
          if (!job) return null;
          return (
            <li
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)` }}
            >
              <JobRow job={job} log={logs.get(id)?.at(-1)} actions={actions} />
            </li>
          );
        })}
      </ul>
    </div>
  );
}
